// Fuzz target: the tool's strict policy document reader. Any text is read strictly, with and
// without a pair required. Checks: no crash or leak; a refusal is a message that names the
// source; what the strict reading accepts, the library's own reading accepts with the very
// same values, so that a checked document stores exactly what was checked.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dravretention.h"
#include "input/policy_document.h"
#include "sandbox.h"
#include "support/tool_support.h"

namespace {

using dravtool::DocumentReading;
using dravtool::PairNeeded;
using dravtool::PolicyDocument;
using dravtool::ToolError;

[[noreturn]] void finding(const char *what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

bool same(const RETENTION_POLICY &a, const RETENTION_POLICY &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool read(const std::string &text, PairNeeded pair, PolicyDocument *doc) {
    try {
        *doc = dravtool::read_policy_document(text, "fuzz", DocumentReading::strict, pair);
        return true;
    } catch (const ToolError &e) {
        if (std::strncmp(e.what(), "fuzz", 4) != 0 || e.status() != dravtool::kExitFailure)
            finding("a refusal that does not name its source");
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    drav::test::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    PolicyDocument with_pair, without_pair;
    const bool paired = read(text, PairNeeded::yes, &with_pair);
    const bool unpaired = read(text, PairNeeded::no, &without_pair);
    if (paired && !unpaired) finding("accepted for storing but not for a plan");
    if (paired && !same(with_pair.policy, without_pair.policy))
        finding("the pair changes the policy read");
    // The library reads up to the first NUL; compare only where both see the same text.
    if (!paired || text.find('\0') != std::string::npos) return 0;
    char *prefix = nullptr;
    char *name = nullptr;
    RETENTION_POLICY library{};
    const int rc = DRAVRETENTIONJsonStrToPolicy(text.c_str(), &prefix, &name, &library);
    const bool agree = rc == 0 && prefix && name && with_pair.prefix == prefix &&
                       with_pair.name == name && same(with_pair.policy, library);
    DLIBCStrPut(prefix);
    DLIBCStrPut(name);
    if (!agree) finding("the library reads a strictly checked document differently");
    return 0;
}
