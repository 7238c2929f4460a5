// Fuzz target: the section-file reader. Any bytes become a file in a sandboxed directory and
// are read with DLIBCFileGetSection; the in-memory parser is run on the same bytes. Checks:
// no crash or leak; the reader agrees with the parser (refused exactly when the parser
// refuses, with CORE_ERR_CORRUPT, and the same pairs otherwise); a parsed text serialises back
// to the same bytes; a section that was read writes out and reads back the same.
// An input that starts with '!' is sealed first (see below).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core_section_format.h"
#include "dravcore.h"
#include "sandbox.h"

namespace {

const char *const kFile = "/tmp/fuzz/section";
const char *const kCopy = "/tmp/fuzz/copy";

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

void put_file(const char *path, const uint8_t *data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) finding("cannot write the input file");
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done <= 0) finding("cannot write the input file");
        data += done;
        size -= static_cast<size_t>(done);
    }
    close(fd);
}

// Reads section of path and checks it against what the parser found (nullptr: not there).
void check_read(const char *path, const std::string &section, const dravcore::Section *want,
                bool parsed) {
    SZHASH *hash = nullptr;
    DLIBCErrSetEx(0, nullptr, 0);
    int result = DLIBCFileGetSection(path, section.c_str(), &hash);
    if (!parsed) {
        if (result != -1 || DLIBCErrGet() != CORE_ERR_CORRUPT)
            finding("a text the parser refuses is not refused as corrupt");
    } else if (!want) {
        if (result != 0) finding("a missing section is not reported as missing");
    } else {
        if (result != 1 || !hash) finding("a present section is not read");
        for (const auto &[key, value] : want->pairs) {
            const char *got = DLIBCSzHashGetValue(hash, key.c_str());
            if (!got || value != got) finding("a pair reads back differently");
        }
        // The section round-trips through a write of its own.
        unlink(kCopy);
        if (DLIBCFileSetSection(kCopy, section.c_str(), nullptr, hash, 0) != 1)
            finding("a section that was read cannot be written");
        SZHASH *again = nullptr;
        if (DLIBCFileGetSection(kCopy, section.c_str(), &again) != 1 || !again)
            finding("a written section does not read back");
        for (const auto &[key, value] : want->pairs) {
            const char *got = DLIBCSzHashGetValue(again, key.c_str());
            if (!got || value != got) finding("a written pair reads back differently");
        }
        DLIBCSzHashFree(again);
    }
    DLIBCSzHashFree(hash);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    mkdir("/tmp/fuzz", 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An input that starts with '!' is a body to be sealed: with its first and closing lines
    // (length and checksum) made right, the body's grammar is reached beyond the checksum.
    std::string sealed;
    if (size > 0 && data[0] == '!') {
        sealed = dravcore::seal_body(
            std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
        data = reinterpret_cast<const uint8_t *>(sealed.data());
        size = sealed.size();
    }
    std::string_view text(reinterpret_cast<const char *>(data), size);
    dravcore::Sections sections;
    bool parsed = dravcore::parse_sections(text, sections);
    if (parsed && dravcore::serialise_sections(sections) != text)
        finding("a parsed text does not serialise to the same bytes");

    put_file(kFile, data, size);
    // Every section the parser found, and one that no seed holds.
    bool names_fit = true;
    if (parsed) {
        for (const dravcore::Section &section : sections) {
            if (section.name.find('\0') != std::string::npos) {
                names_fit = false;  // a core string cannot name it
                continue;
            }
            check_read(kFile, section.name, &section, true);
        }
    }
    if (names_fit) {
        const std::string other = "no such section";
        const dravcore::Section *found = nullptr;
        for (const dravcore::Section &section : sections)
            if (parsed && section.name == other) found = &section;
        check_read(kFile, other, found, parsed);
    }
    DLIBCErrSetEx(0, nullptr, 0);
    return 0;
}
