#include "descriptor_watch.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace drav::test {
namespace {

// What is open in the process, by descriptor: the file each one names. Sockets and other
// anonymous objects are left out: the C library keeps its syslog socket open from the first
// log line on, which no call of ours could close.
std::set<std::string> open_files() {
    std::set<std::string> files;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return files;
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (target[0] != '/') continue;  // socket:[...], pipe:[...], anon_inode:...
        files.insert(std::string(entry->d_name) + " -> " + target);
    }
    closedir(dir);
    return files;
}

class DescriptorWatch : public testing::EmptyTestEventListener {
    std::set<std::string> before_;

    void OnTestStart(const testing::TestInfo &) override { before_ = open_files(); }

    void OnTestEnd(const testing::TestInfo &) override {
        std::string leaked;
        for (const std::string &file : open_files())
            if (!before_.count(file)) leaked += "\n  " + file;
        if (!leaked.empty()) ADD_FAILURE() << "descriptors left open by this case:" << leaked;
    }
};

}  // namespace

void watch_descriptors() {
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener *printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new DescriptorWatch);
    if (printer) listeners.Append(printer);
}

}  // namespace drav::test
