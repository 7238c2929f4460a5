// drav-sandbox [--] COMMAND [ARG...]: runs COMMAND in a fresh sandbox where the library's roots are
// empty and private. Used by the end-to-end tests and the examples.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <cerrno>

#include "sandbox.h"

namespace {

void usage(std::FILE *to) {
    std::fprintf(to,
                 "usage: drav-sandbox [--] COMMAND [ARG...]\n"
                 "Runs COMMAND in a private mount namespace where /tmp and /usr/drav/etc are\n"
                 "fresh, empty tmpfs mounts, so that the library's store root and lock root are\n"
                 "the sandbox's own (/usr is a private overlay there). As a non-root user, a\n"
                 "user namespace maps the user to root.\n");
}

}  // namespace

int main(int argc, char **argv) {
    int first = 1;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
        first = 2;
    } else if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "drav-sandbox: unknown option %s\n", argv[1]);
        usage(stderr);
        return 2;
    }
    if (argc <= first) {
        usage(stderr);
        return 2;
    }
    drav::test::enter_sandbox();
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "drav-sandbox: %s: %s\n", argv[first], std::strerror(errno));
    return 127;
}
