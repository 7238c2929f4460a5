// The temporary is made with mkstemp in the path's own directory (a rename cannot cross file
// systems), under a name that starts with a dot and ends in random letters; it gets the mode a
// newly created file would get, 0666 less the umask.
#include "svg/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "support/tool_support.h"

namespace dravtool {

namespace {

// What is at path, when it is something no file can be written to; "" otherwise.
std::string unfit(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "";
}

ToolError cannot_write(const std::string &path, int err) {
    return ToolError(kExitFailure, "cannot write " + path + ": " + std::strerror(err));
}

mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void check_output_path(const std::string &path, const std::string &option) {
    const std::string what = unfit(path);
    if (what.empty()) return;
    throw ToolError(kExitFailure, option + " " + path + ": this is " + what +
                                      ", not a file; give the path of a file, which is replaced");
}

void write_output_file(const std::string &path, const std::string &text) {
    check_output_path(path, "cannot write");
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(0, start) + "." + path.substr(start) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw cannot_write(path, errno);
    const std::string temporary = temp.data();
    auto fail = [&](int err) {
        unlink(temporary.c_str());
        return cannot_write(path, err);
    };
    if (fchmod(fd, new_file_mode()) != 0) {
        const int err = errno;
        close(fd);
        throw fail(err);
    }
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            close(fd);
            throw fail(err);
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0) {
        const int err = errno;
        close(fd);
        throw fail(err);
    }
    if (close(fd) != 0) throw fail(errno);
    if (rename(temporary.c_str(), path.c_str()) != 0) throw fail(errno);
}

}  // namespace dravtool
