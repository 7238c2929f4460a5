// drav-sandbox COMMAND [ARG...]: runs COMMAND in a fresh sandbox where the library's roots are
// empty and private. Used by the end-to-end tests and the examples.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <cerrno>

#include "sandbox.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: drav-sandbox COMMAND [ARG...]\n");
        return 2;
    }
    drav::test::enter_sandbox();
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "drav-sandbox: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
