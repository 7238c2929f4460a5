// Every exported function under allocation failure: for each function, the first, second,
// third ... allocation of one call is made to fail (one failure per call, the rest succeed),
// until a call runs without reaching the failure. After each such call: the result is the
// documented failure result with an error code recorded (or errno ENOMEM, where the failing
// call leaves only that), or else the call absorbed the failure and did its whole work; no
// descriptor and (under LeakSanitizer, asan build) no block leaked; on disk nothing
// half-written: the previous record reads back and no temporary file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "failing_alloc.h"
#include "hardening.h"
#include "retention_helpers.h"
#include "support.h"

namespace {

using namespace drav::test;
using namespace drav::test::hardening;
namespace alloc = drav::test::alloc;

// The two records differ, so a read-back tells which one is stored: kOld is what seed_pair writes,
// kNew what the setters under test write over it.
const RETENTION_POLICY kOld = policy_of(1);
const RETENTION_POLICY kNew = policy_of(2);
const std::string kOldZone = timezone_of(1);
const std::string kNewZone = timezone_of(2);

// One function under test and the way to judge it. drive runs setup, call and whole once without a
// failure, then one_failure repeats setup and call in a child for each failing allocation and
// picks whole or clean by the result. The calls return plain ints, mostly 0 for a right answer, -1
// for the failure, and 2 or 3 for an answer that is wrong in itself, which then matches neither
// the expected result nor the failure.
struct Case {
    const char *name;
    std::function<void()> setup;  // runs before every call, with the allocator disarmed
    std::function<int()> call;    // the call under test; releases what it was given
    // Must differ from the result of an unfailed call, or drive stops the case at once: the result
    // is what tells a reported failure from an absorbed one.
    int failure;                  // the documented failure result
    // Several cases store the unfailed result here as their reference. That works because drive
    // first calls it in the parent, and the children forked later inherit the stored value.
    std::function<bool()> whole;  // after any other result: the call did all its work
    std::function<bool()> clean;  // after the failure result: nothing half done
};

// Counted in the parent, by drive. A child's copy would vanish with the child, so what a child
// learns comes back through Report and is added up here.
struct Totals {
    long cases = 0;
    // Counts forked calls, the last one without a failure included: a case with 5 allocations adds
    // 6 calls and 5 faults.
    long calls = 0;
    long faults = 0;
    // Calls in which an allocation failed and the result was still something other than the
    // documented failure.
    long absorbed = 0;
    // Leaks that count against our code; those waived as json-c's go to json_c_leaks instead.
    long leaks = 0;
    // Calls with something wrong, not single complaints: a call that leaks a descriptor and also
    // leaves TZ changed counts once.
    long findings = 0;
    long json_c_crashes = 0;
    long json_c_uncoded = 0;
    long json_c_leaks = 0;
};
Totals totals;

// The struct is cleared first because the callers compare it whole with memcmp: bytes the library
// does not write, padding among them, then hold zero rather than whatever was on the stack.
int read_policy(const char *prefix, const char *name, RETENTION_POLICY *out) {
    std::memset(out, 0, sizeof *out);
    return DRAVRETENTIONGetPolicyInfo(prefix, name, out);
}

// A failed read counts as no match, so a damaged or absent record cannot pass for the wanted one.
bool policy_is(const char *prefix, const char *name, const RETENTION_POLICY &want) {
    RETENTION_POLICY got;
    return read_policy(prefix, name, &got) == 0 && std::memcmp(&got, &want, sizeof got) == 0;
}

bool zone_is(const char *prefix, const char *name, const std::string &want) {
    char buffer[RETENTION_TZ_BUF_SIZE] = {};
    return DRAVRETENTIONGetPolicyTimezone(prefix, name, buffer) == 0 && want == buffer;
}

// Both reads must return 1, the result for a record that is not there. A read that fails with -1
// does not count as absent, so a broken store is not mistaken for an empty one.
bool not_configured(const char *prefix, const char *name) {
    RETENTION_POLICY got;
    char buffer[RETENTION_TZ_BUF_SIZE];
    return read_policy(prefix, name, &got) == 1 &&
           DRAVRETENTIONGetPolicyTimezone(prefix, name, buffer) == 1;
}

bool no_strays() {
    return stray_store_files().empty();
}

// An ASSERT here returns from this helper alone: the failure is recorded, but the setup that
// called it goes on.
void seed_pair(const char *prefix, const char *name) {
    ASSERT_EQ(DRAVRETENTIONSetPolicyInfo(prefix, name, &kOld), 0);
    ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone(prefix, name, kOldZone.c_str()), 0);
}

// What a child that made one call under one failure reports to the driver.
struct Report {
    // Lies in memory shared with the parent, so it survives a crash of the child. That is how
    // drive knows where the failed allocation came from when the call never returned.
    alloc::FailureRecord failure;  // written by the allocator as the failure happens
    // Set as the very last step of one_failure; still false when the parent looks means the child
    // died on the way.
    bool finished;
    int result;
    bool findings;
    // Set when the failure happened but the call did not return its documented failure result,
    // even if that result then turns out to be wrong.
    bool absorbed;
    bool leaked;
    bool json_c_leak;  // every leaked block was allocated by json-c
    bool json_c_uncoded;
    // Written by the crash handler: the faulting instruction, then the return addresses of
    // its callers.
    const void *fault[32];
    // Zero when the crash handler did not run or could not find the interrupted frame;
    // faulting_object then has nothing to name.
    int fault_depth;
    // Plain characters, not a std::string, whose text could lie in the child's own heap where the
    // parent cannot read it. The parent zeroes it before each fork, so it starts as an empty
    // string for note to append to.
    char message[1024];
};

// ---- where a crash faulted and who allocated a leaked block ----
// The json-c waivers hang on these: a crash is json-c's when it faulted in json-c's code, a
// leak when json-c's code allocated every leaked block; each only after a failed allocation
// inside json-c's parser. A crash or leak of our own code in that call is a finding.

bool is_json_c(const std::string &object) {
    // Matches the start of the name, so a version suffix such as libjson-c.so.5 passes. An empty
    // name, meaning no known object, does not match, and a crash in an unknown place is therefore
    // never waived.
    return object.starts_with("libjson-c.so");
}

// The C library and the sanitizer runtime fault or allocate on their caller's behalf (a
// strlen of a null pointer, an intercepted malloc): the frame that counts is their caller's.
bool is_runtime(const std::string &object) {
    return object.starts_with("libc.so") || object.starts_with("libasan.so") ||
           object.starts_with("libubsan.so") || object.starts_with("ld-linux");
}

// The return addresses of the calls on the stack, innermost first; the unwinder is libgcc's
// own (glibc's backtrace would load it with dlopen, whose blocks LeakSanitizer then reports).
struct Frames {
    // The caller's array of size entries; depth says how many of them one_frame has filled.
    void **at;
    int size;
    int depth;
};
// Called by the unwinder once per frame. Returning _URC_NO_REASON asks for the next frame, and
// another code ends the walk.
_Unwind_Reason_Code one_frame(struct _Unwind_Context *context, void *frames) {
    auto *f = static_cast<Frames *>(frames);
    // Checked before the write, so a stack deeper than the array is cut off at its outer end and
    // the innermost frames are kept.
    if (f->depth == f->size) return _URC_END_OF_STACK;
    f->at[f->depth++] = reinterpret_cast<void *>(_Unwind_GetIP(context));
    return _URC_NO_REASON;
}

// A signal handler gets no argument of ours, so the report it writes to has to be reachable from a
// global. catch_crashes sets it before installing the handler.
Report *crashing = nullptr;

// Leaves in the shared report the frames from the crash outwards. The walk starts in the handler
// itself, so the handler's and the signal delivery's frames come first and have to be cut away;
// the interrupted frame is known by its address, which the kernel passes in the context.
void on_crash(int, siginfo_t *, void *context) {
    const void *pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<const void *>(
        static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    pc = reinterpret_cast<const void *>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    void *frames[32];
    // The handler's own frames use up part of the 32 entries. If the interrupted frame lies beyond
    // them, it is not found and nothing is copied.
    Frames walk{frames, 32, 0};
    _Unwind_Backtrace(one_frame, &walk);
    const int depth = walk.depth;
    // The frames from the interrupted one on; without the instruction's address, none.
    int first = depth;
    // With 9 frames and the interrupted instruction at index 3, frames 3 to 8 are copied and
    // fault_depth becomes 6. Without a match first stays at depth and the copy loop does not run.
    for (int i = 0; i < depth; ++i)
        if (frames[i] == pc) first = i;
    crashing->fault_depth = 0;
    // Cannot overrun: fault has 32 entries, as many as the walk can return. The depth grows with
    // each entry stored, so it covers just what has been written.
    for (int i = first; i < depth; ++i) crashing->fault[crashing->fault_depth++] = frames[i];
    // Returning re-runs the faulting instruction with the default action: the child dies.
}

// Called in the child, after setup and just before the allocator is armed. The parent keeps its
// own signal actions, as the two have been separate processes since the fork.
void catch_crashes(Report &report) {
    crashing = &report;
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    // SA_SIGINFO is what makes the kernel pass the context that on_crash reads. SA_RESETHAND
    // restores the default action before the handler runs; without it the re-run instruction would
    // fault into the handler again without end.
    action.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND);  // SA_RESETHAND: the sign bit
    sigemptyset(&action.sa_mask);
    // SIGABRT is in the list for deaths by abort, such as a failed assertion. The signal is then
    // raised inside the C library, and faulting_object steps outwards over those frames to the
    // code that asked for it.
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        sigaction(signal, &action, nullptr);
}

// The object of the frame in which the crash faulted: the first outside the runtime.
std::string faulting_object(const Report &report) {
    // Goes from the innermost frame outwards. For a strlen of a null pointer called by json-c, the
    // first frame is libc's and is passed over, and the next gives libjson-c as the place of the
    // crash.
    for (int i = 0; i < report.fault_depth; ++i) {
        std::string object = alloc::object_of(report.fault[i]);
        if (!is_runtime(object)) return object;
    }
    // No frames, or none outside the runtime. drive prints this as an unknown place and counts the
    // crash as a finding.
    return "";
}

// Runs LeakSanitizer with its report captured and passed on to stderr; true when it found a
// leak. all_json_c tells whether, in the allocation stack of every leaked block, every frame
// above the allocator (the sanitizer's and this program's interposed functions) is json-c's.
bool check_leaks(bool &all_json_c) {
    // Set before the first return, so a leak found without a captured report is not waived.
    all_json_c = false;
    // A file in memory: it leaves nothing on disk and has no size to guess in advance, as a pipe
    // would, where a long report could block the writer with nobody reading.
    const int capture = memfd_create("leak-report", MFD_CLOEXEC);
    const int saved = dup(STDERR_FILENO);
    // Without the capture the check itself still runs, with its report going straight to stderr.
    if (capture < 0 || saved < 0) return alloc::leak_check();
    // The sanitizer writes to the descriptor rather than through stdio, so it is descriptor 2
    // itself that has to be swapped.
    dup2(capture, STDERR_FILENO);
    const bool leaked = alloc::leak_check();
    // Put back before the report is examined, so that the copy below and later messages reach the
    // real stderr.
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    char buffer[4096];
    // Reads at explicit offsets, because the shared file position stands at the end of what the
    // sanitizer wrote; a plain read would return nothing.
    for (off_t at = 0;;) {
        ssize_t got = pread(capture, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    close(capture);
    (void)!write(STDERR_FILENO, text.data(), text.size());
    if (!leaked) return false;

    // The interposed allocation functions are linked into this program, so the object holding
    // check_leaks is also the object of their frames.
    const std::string program = alloc::object_of(reinterpret_cast<const void *>(&check_leaks));
    std::istringstream lines(text);
    std::string line;
    // Counts headers in the report. One header can stand for several blocks allocated from the
    // same stack.
    int blocks = 0;
    // Starts true and is never set back to true: one foreign frame in one stack withdraws the
    // waiver from the whole report.
    bool json_c = true;
    // State of the stack being read. past_allocator turns true at the first frame that belongs
    // neither to the runtime nor to this program, and from there on each frame is judged.
    bool in_block = false, past_allocator = false, any_frame = false;
    auto end_block = [&] {
        // A stack made up of allocator frames alone, or with no readable address, names nobody. It
        // counts as not json-c's, so a doubtful leak stays a finding.
        if (in_block && !(past_allocator && any_frame)) json_c = false;
        in_block = false;
    };
    while (std::getline(lines, line)) {
        // Fits both kinds of header, "Direct leak of 16 byte(s)" and "Indirect leak of 16
        // byte(s)".
        if (line.find(" leak of ") != std::string::npos) {
            // Settles the previous block in case no empty line stood between the two; after an
            // empty line it finds in_block false and does nothing.
            end_block();
            in_block = true;
            past_allocator = false;
            any_frame = false;
            ++blocks;
            continue;
        }
        // Frame lines are indented and start with a number sign, as in "    #1 0x7f12 in f". Other
        // lines are skipped, and an empty one closes the block.
        size_t hash = line.find_first_not_of(' ');
        if (!in_block || hash == std::string::npos || line[hash] != '#') {
            if (line.empty()) end_block();
            continue;
        }
        // For "#1 0x7f12 in f" the match is the space before 0x; one character further on,
        // strtoull reads 0x7f12 and stops at the next space.
        size_t address = line.find(" 0x", hash);
        if (address == std::string::npos) continue;
        const void *pc =
            reinterpret_cast<const void *>(std::strtoull(line.c_str() + address + 1, nullptr, 16));
        // Resolved here in the child, where the addresses were taken and the libraries are loaded.
        const std::string object = alloc::object_of(pc);
        // Skips allocator frames only at the inner end of the stack. Once a frame has been judged,
        // a later one from the runtime or this program is judged too, and is not json-c's.
        if (!past_allocator && (is_runtime(object) || object == program)) continue;
        past_allocator = true;
        any_frame = true;
        if (!is_json_c(object)) json_c = false;
    }
    end_block();
    // A leak whose report held no recognised header gives false: without a stack there is nothing
    // to put on json-c.
    all_json_c = blocks > 0 && json_c;
    return true;
}

// Appends to the message, so one call can report several faults. The text is cut to what fits and
// stays terminated: with 1023 characters in use, snprintf gets a size of 1 and writes just the
// terminator.
void note(Report &report, bool ok, const std::string &what) {
    if (ok) return;
    report.findings = true;
    size_t used = std::strlen(report.message);
    std::snprintf(report.message + used, sizeof report.message - used, "%s; ", what.c_str());
}

// One call with the n-th allocation failing, in a child process: a crash is caught, and the
// child's leaks, descriptors and files are its own.
void one_failure(const Case &c, int expected, uint64_t n, Report &report) {
    // Memory is separate after the fork but the disk is not: the previous child's files are still
    // there, and each call has to start from the same store.
    wipe_roots();
    c.setup();
    const char *tz_before = std::getenv("TZ");
    // Keeps a copy of the text, since a setenv inside the call may invalidate the pointer from
    // getenv. The old pointer is afterwards compared with null and no longer read.
    const std::string tz_saved = tz_before ? tz_before : "";
    // Clears both traces a failure can leave, so that a code or an ENOMEM seen afterwards comes
    // from this call and not from setup.
    clear_error();
    errno = 0;
    // Counted after setup, so a descriptor that setup leaves open is not blamed on the call.
    const int fds = open_fds();
    alloc::record_failures_in(&report.failure);
    catch_crashes(report);
    // The last step before the call, so that counting starts with the call's own allocations: n =
    // 1 fails the first of them.
    alloc::arm(n);
    const int result = c.call();
    // Taken before anything else runs, because later library calls may overwrite errno.
    const int saved_errno = errno;
    const int code = DLIBCErrGet();
    alloc::disarm();
    alloc::record_failures_in(nullptr);
    report.result = result;
    // n went past the last allocation of the call. It must then behave just as the unfailed call
    // in the parent did, and drive ends the case after this child.
    if (!alloc::fired()) {
        note(report, result == expected, "result " + std::to_string(result) + " without failure");
    } else if (result == c.failure) {
        // json-c's parser reports a failed allocation of its own as a text it cannot parse,
        // and clears errno on the way: the JSON readers then fail as for a bad text, with
        // nothing recorded. Counted apart; every other failure must leave a code.
        if (code == 0 && saved_errno != ENOMEM && report.failure.in_json_parser)
            report.json_c_uncoded = true;
        else
            note(report, code != 0 || saved_errno == ENOMEM,
                 "failure without an error code or ENOMEM (errno " + std::to_string(saved_errno) +
                     ")");
        // Reads the store back with the allocator disarmed, so the check cannot fail for want of
        // memory on its own account.
        note(report, c.clean(), "half done after the failure");
    } else {
        // The allocation failed and the caller was not told. That is right only if the result
        // equals the unfailed one and the work is complete, hence the two checks below.
        report.absorbed = true;
        note(report, result == expected, "unexpected result " + std::to_string(result));
        note(report, c.whole(), "success without the whole work");
    }
    note(report, open_fds() == fds, "descriptor leaked");
    // TZ must be set now if it was set before and unset if it was unset, and when set, its text
    // must be the same. The call may change it while it runs as long as it puts it back.
    const char *tz_now = std::getenv("TZ");
    note(report, (tz_now != nullptr) == (tz_before != nullptr) && (!tz_now || tz_saved == tz_now),
         "TZ not restored");
    bool all_json_c = false;
    // Runs after the other checks, whose reads of the store are thus covered as well. Blocks still
    // held by a static, such as the lists of the run cases, are reachable and do not count as
    // leaks.
    report.leaked = check_leaks(all_json_c);
    // json-c's parser loses blocks of its own when one of its allocations fails.
    report.json_c_leak = report.leaked && all_json_c && report.failure.in_json_parser;
    // A leak waived as json-c's adds no finding here; drive counts it apart.
    note(report, !report.leaked || report.json_c_leak, "leak (report on stderr)");
    // Must stay the last statement: a child that dies in one of the checks above is then seen as
    // crashed too.
    report.finished = true;
}

// Runs one case through every allocation it makes.
void drive(const Case &c) {
    SCOPED_TRACE(c.name);
    ++totals.cases;
    // A first, unfailed call settles what a process allocates once (time zone data, the lock
    // registry) and gives the result that a call with an absorbed failure must match.
    wipe_roots();
    c.setup();
    const int expected = c.call();
    // With the failure result as the expected one, a reported failure and a success could not be
    // told apart.
    ASSERT_NE(expected, c.failure) << "the call fails without any injected failure";
    // Besides checking the unfailed call, this lets the cases store their references in the
    // parent, before the first fork.
    ASSERT_TRUE(c.whole());

    // Shared and anonymous: what the child writes is visible here even after it has crashed, and
    // there is no file behind it.
    auto *report = static_cast<Report *>(
        mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(report, MAP_FAILED);
    // No bound is needed in advance: the loop ends with the first child whose call finishes
    // without reaching its n-th allocation.
    for (uint64_t n = 1;; ++n) {
        // Clears the previous child's verdict; a stale finished flag would hide a crash of this
        // one.
        std::memset(report, 0, sizeof *report);
        // Output still buffered at the fork would be copied into the child and printed twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            one_failure(c, expected, n, *report);
            // _exit does not flush stdio, so what the child has printed must be written out first.
            std::fflush(nullptr);
            // Skips exit handlers and static destructors, and keeps the child from returning into
            // the test runner, where it would go on with the remaining tests.
            _exit(0);
        }
        int status = 0;
        // Waits again when a signal interrupts the wait.
        while (waitpid(pid, &status, 0) < 0) {
        }
        ++totals.calls;
        if (report->failure.fired) ++totals.faults;
        if (!report->finished) {
            // The child died. json-c's parser does not check every one of its own
            // allocations (a failed copy of a member's key is used as if it were there): a
            // crash in json-c's code after a failed allocation in its parser is json-c's,
            // counted apart. Any other is a finding.
            const char *object = alloc::object_of(report->failure.caller);
            const std::string faulted = faulting_object(*report);
            // All three must hold: an allocation failed, it was asked for inside json-c's parser,
            // and the crash itself was in json-c. If the last is missing, our code crashed on what
            // the parser gave it, which is a finding.
            if (report->failure.fired && report->failure.in_json_parser && is_json_c(faulted)) {
                ++totals.json_c_crashes;
                continue;
            }
            ++totals.findings;
            ADD_FAILURE() << "allocation " << n << ": the call crashed (status " << status
                          << ") in " << (faulted.empty() ? "an unknown place" : faulted)
                          << "; the failed allocation was asked for in " << object;
            continue;
        }
        if (report->absorbed) ++totals.absorbed;
        if (report->json_c_uncoded) ++totals.json_c_uncoded;
        if (report->json_c_leak) ++totals.json_c_leaks;
        if (report->leaked && !report->json_c_leak) ++totals.leaks;
        if (report->findings) {
            ++totals.findings;
            ADD_FAILURE() << "allocation " << n << " (asked for in "
                          << alloc::object_of(report->failure.caller) << "): " << report->message;
        }
        // Stands after the checks, so that the final call without a failure is judged as well.
        if (!report->failure.fired) break;
    }
    munmap(report, sizeof *report);
}

// ---- the calls ----

// The listing function's array is the caller's allocation, made outside the count.
std::vector<std::string> listed;  // the names the listing function was called for
// Hands out eight fixed targets, snap-0 the newest and snap-7 the oldest. The pause keeps these
// allocations, the test's own, from being counted or failed.
int list_targets(const char *name, RETENTION_TARGET **targets, uint32_t *count, int32_t *extra) {
    alloc::Pause pause;
    listed.emplace_back(name);
    const uint64_t base = 1600000000;  // a Sunday, 12:26:40 UTC
    // In ascending order and read backwards below: snap-0 gets the last offset, 40 days and 10
    // seconds, which makes its time 1603456010, and snap-7 gets offset 0, the base itself.
    const uint64_t offsets[] = {0,         60,         3 * 3600,       86400, 86400 + 7200,
                                8 * 86400, 40 * 86400, 40 * 86400 + 10};
    constexpr uint32_t n = sizeof offsets / sizeof offsets[0];
    // Zeroed, so the fields not set below have a known value. The array passes to the caller, and
    // plan_setup, which calls this directly, frees it.
    auto *array = static_cast<RETENTION_TARGET *>(std::calloc(n, sizeof(RETENTION_TARGET)));
    if (!array) return -1;
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(array[i].id, sizeof array[i].id, "snap-%u", i);
        array[i].time = base + offsets[n - 1 - i];  // newest first: the run sorts
        // Locks snap-5, whose time is the base plus three hours, so that one target of the eight
        // carries a user lock.
        array[i].user_lock = i == 5;
    }
    *targets = array;
    *count = n;
    *extra = 1;
    return 0;
}

// The ids in the order of the callbacks, to be compared with the ids the run appended to its list.
std::vector<std::string> reported;
void not_retained(const char *, const RETENTION_TARGET *target) {
    alloc::Pause pause;
    reported.emplace_back(target->id);
}

// Copies the items so they can be compared as a vector; a null list gives an empty one.
std::vector<std::string> list_items(const SZLIST *list) {
    std::vector<std::string> items;
    for (int i = 0; list && i < list->count; ++i) items.emplace_back(DLIBCSzListGet(list, i));
    return items;
}

// Cases for paths, locks and stored records. Where always stands for a check, there is nothing on
// disk to examine and the call itself checks the answer, returning 2 for a wrong one.
std::vector<Case> store_cases() {
    std::vector<Case> cases;
    auto none = [] {};
    auto always = [] { return true; };

    cases.push_back({"DRAVRETENTIONConfigDirGet", none,
                     [] {
                         char *path = DRAVRETENTIONConfigDirGet("/r", "p", "n");
                         // Compared before the string is released. The result is 0 for the right
                         // path, 2 for a wrong one and -1 for none.
                         bool right = path && std::strcmp(path, "/r/p/n") == 0;
                         DLIBCStrPut(path);
                         return path ? (right ? 0 : 2) : -1;
                     },
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONConfigFileGet", none,
                     [] {
                         char *path = DRAVRETENTIONConfigFileGet("/r", "p", "n", "policy");
                         bool right = path && std::strcmp(path, "/r/p/n/policy") == 0;
                         DLIBCStrPut(path);
                         return path ? (right ? 0 : 2) : -1;
                     },
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONEnsureConfigDirectories", none,
                     [] { return DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", "n"); }, -1,
                     [] { return exists(std::string(kStoreRoot) + "/p/n"); }, always});
    cases.push_back(
        {"DRAVRETENTIONEnsureSection",
         [] { ASSERT_EQ(DRAVRETENTIONEnsureConfigDirectories(kStoreRoot, "p", "n"), 0); },
         [path = std::string(kStoreRoot) + "/p/n/policy"] {
             // Made once, while counting is paused, and then kept: its allocation is not one of
             // the call's, and being static it stays reachable and is not a leak. The children
             // inherit the one made in the parent.
             static SZHASH *hash = nullptr;
             {
                 alloc::Pause pause;
                 if (!hash) hash = DLIBCSzHashAlloc(0);
             }
             return DRAVRETENTIONEnsureSection(path.c_str(), "policy", hash);
         },
         -1,
         [] {
             SZHASH *hash = nullptr;
             int got = DLIBCFileGetSection((std::string(kStoreRoot) + "/p/n/policy").c_str(),
                                           "policy", &hash);
             DLIBCSzHashFree(hash);
             return got == 1;
         },
         no_strays});

    for (int mode : {CORE_LOCK_SHARED, CORE_LOCK_EXCLUSIVE}) {
        cases.push_back(
            {mode ? "DRAVRETENTIONPolicyLock exclusive" : "DRAVRETENTIONPolicyLock shared", none,
             [mode] {
                 // Starts at -1 to show whether a handle was given out. The lock function returns
                 // nonzero when the lock is held, which is turned into the 0 and -1 used by the
                 // other cases.
                 int handle = -1;
                 int held = DRAVRETENTIONPolicyLock("p", "n", mode, &handle);
                 if (handle != -1) DRAVRETENTIONUnlock(handle);
                 return held ? 0 : -1;
             },
             -1, always, always});
    }
    cases.push_back({"DRAVRETENTIONTimezoneLock", none,
                     [] {
                         int handle = -1;
                         int held =
                             DRAVRETENTIONTimezoneLock("p", "n", CORE_LOCK_EXCLUSIVE, &handle);
                         if (handle != -1) DRAVRETENTIONUnlock(handle);
                         return held ? 0 : -1;
                     },
                     -1, always, always});

    cases.push_back({"DRAVRETENTIONGetPolicyInfo", [] { seed_pair("p", "n"); },
                     [] {
                         RETENTION_POLICY got;
                         int result = read_policy("p", "n", &got);
                         // A read that reports success but delivers something other than the
                         // seeded record becomes 2, so a lost allocation cannot pass as a good
                         // answer.
                         if (result == 0 && std::memcmp(&got, &kOld, sizeof got) != 0) return 2;
                         return result;
                     },
                     -1, always, always});
    // The new record is there in full or the old one is untouched. A mixture of both matches
    // neither in the byte comparison and is a finding.
    cases.push_back({"DRAVRETENTIONSetPolicyInfo over a record", [] { seed_pair("p", "n"); },
                     [] { return DRAVRETENTIONSetPolicyInfo("p", "n", &kNew); }, -1,
                     [] { return policy_is("p", "n", kNew) && no_strays(); },
                     [] { return policy_is("p", "n", kOld) && no_strays(); }});
    cases.push_back({"DRAVRETENTIONSetPolicyInfo first record", none,
                     [] { return DRAVRETENTIONSetPolicyInfo("p", "n", &kNew); }, -1,
                     [] { return policy_is("p", "n", kNew) && no_strays(); },
                     [] {
                         // Directories and an empty section may stay; never a record.
                         RETENTION_POLICY got;
                         // Accepts a read that finds nothing as well as one that fails; what may
                         // not be there is a record that reads back.
                         return read_policy("p", "n", &got) != 0 && no_strays();
                     }});
    cases.push_back({"DRAVRETENTIONGetPolicyTimezone", [] { seed_pair("p", "n"); },
                     [] {
                         char buffer[RETENTION_TZ_BUF_SIZE];
                         int result = DRAVRETENTIONGetPolicyTimezone("p", "n", buffer);
                         if (result == 0 && kOldZone != buffer) return 2;
                         return result;
                     },
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONSetPolicyTimezone over a record", [] { seed_pair("p", "n"); },
                     [] { return DRAVRETENTIONSetPolicyTimezone("p", "n", kNewZone.c_str()); }, -1,
                     [] { return zone_is("p", "n", kNewZone) && no_strays(); },
                     [] { return zone_is("p", "n", kOldZone) && no_strays(); }});
    // The record and its time zone move together. After a failure both must still be under the old
    // name and neither under the new one, so a rename that stopped halfway is caught from either
    // side.
    cases.push_back({"DRAVRETENTIONRenamePolicy", [] { seed_pair("p", "n"); },
                     [] { return DRAVRETENTIONRenamePolicy("p", "n", "m"); }, -1,
                     [] {
                         return policy_is("p", "m", kOld) && zone_is("p", "m", kOldZone) &&
                                not_configured("p", "n");
                     },
                     [] {
                         return policy_is("p", "n", kOld) && zone_is("p", "n", kOldZone) &&
                                not_configured("p", "m");
                     }});
    cases.push_back({"DRAVRETENTIONRemovePolicy", [] { seed_pair("p", "n"); },
                     [] { return DRAVRETENTIONRemovePolicy("p", "n"); }, -1,
                     [] { return not_configured("p", "n"); },
                     // Nothing removed before a failure is put back; what stays is whole.
                     [] {
                         RETENTION_POLICY got;
                         int r = read_policy("p", "n", &got);
                         return (r == 1 || (r == 0 && std::memcmp(&got, &kOld, sizeof got) == 0)) &&
                                no_strays();
                     }});
    return cases;
}

// Cases for whole runs and for plans. Their state is static, so setup, call and checks share it
// without captures, and the children inherit the references stored by the parent's unfailed call.
std::vector<Case> run_cases() {
    std::vector<Case> cases;
    static SZLIST *ids = nullptr;
    static SZLIST *ids2 = nullptr;
    static std::vector<std::string> want_ids;
    auto setup = [] {
        seed_pair("p", "n");
        seed_pair("p", "m");
        // The seeding above and the lists below are prepared afresh for each call, so ids from an
        // earlier run cannot show up in a later comparison.
        alloc::Pause pause;
        DLIBCSzListFree(ids);
        DLIBCSzListFree(ids2);
        ids = DLIBCSzListAlloc(0);
        ids2 = DLIBCSzListAlloc(0);
        // An item already in the list before the run. It must still stand first afterwards, which
        // shows that a run appends to the list and does not replace it.
        DLIBCSzListPush(&ids, "before");
        reported.clear();
        listed.clear();
    };
    auto periodic = [] {
        RETENTION_POLICY policy = {.policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                                   .hourlyRetainNum = 2,
                                   .dailyRetainNum = 2,
                                   .weeklyRetainNum = 1,
                                   .monthlyRetainNum = 1,
                                   .yearlyRetainNum = 1,
                                   .recentlyRetainNum = 1};
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "n", &policy), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyInfo("p", "m", &policy), 0);
        // Whole hours from UTC: the verdict does not hang on the zone data being loaded.
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "n", "EST5"), 0);
        ASSERT_EQ(DRAVRETENTIONSetPolicyTimezone("p", "m", ""), 0);
    };
    // The call is given list_targets and not_retained, whose own bookkeeping is paused, so the
    // allocations counted are the library's.
    cases.push_back({"DRAVRETENTIONRunPolicy",
                     [=] {
                         setup();
                         periodic();
                     },
                     [] {
                         int result =
                             DRAVRETENTIONRunPolicy("p", "n", list_targets, not_retained, &ids);
                         return result;
                     },
                     -1,
                     [] {
                         std::vector<std::string> got = list_items(ids);
                         // Filled by the unfailed call in the parent. The size check below asks
                         // for at least one id after "before"; otherwise a run that reported
                         // nothing could match an equally empty reference.
                         if (want_ids.empty()) want_ids = got;  // the unfailed call's
                         return got == want_ids && got.size() > 1 &&
                                std::vector<std::string>(got.begin() + 1, got.end()) == reported;
                     },
                     [] {
                         // Reported so far: a prefix of the whole report, in order.
                         std::vector<std::string> got = list_items(ids);
                         // The size is compared first because std::equal with three iterators
                         // would otherwise read past the end of the shorter reference.
                         return got.size() <= want_ids.size() &&
                                std::equal(got.begin(), got.end(), want_ids.begin());
                     }});
    // The same with the within rule, which keeps more of the listing.
    static std::vector<std::string> want_within;
    // Has a reference of its own, since this rule gives a different list of ids than the plain
    // run.
    cases.push_back({"DRAVRETENTIONRunPolicyWithin",
                     [=] {
                         setup();
                         periodic();
                     },
                     [] {
                         return DRAVRETENTIONRunPolicyWithin("p", "n", 86400, list_targets,
                                                             not_retained, &ids);
                     },
                     -1,
                     [] {
                         std::vector<std::string> got = list_items(ids);
                         if (want_within.empty()) want_within = got;
                         return got == want_within && got.size() > 1 &&
                                std::vector<std::string>(got.begin() + 1, got.end()) == reported;
                     },
                     [] {
                         std::vector<std::string> got = list_items(ids);
                         return got.size() <= want_within.size() &&
                                std::equal(got.begin(), got.end(), want_within.begin());
                     }});
    // The ids of the unfailed batch, name by name.
    static std::vector<std::string> want_first, want_second;
    cases.push_back({"DRAVRETENTIONRunPoliciesByIds",
                     [=] {
                         setup();
                         periodic();
                     },
                     [] {
                         SZLIST *names = nullptr;
                         {
                             // The list of names is the test's input, so building it is kept out
                             // of the count.
                             alloc::Pause pause;
                             DLIBCSzListPush(&names, "n");
                             DLIBCSzListPush(&names, "m");
                         }
                         // One list per name in the same order: the ids of n go to ids, those of m
                         // to ids2. Their addresses are passed because the library may have to
                         // replace a list that grows.
                         SZLIST **lists[] = {&ids, &ids2};
                         int result = DRAVRETENTIONRunPoliciesByIds("p", names, list_targets,
                                                                    nullptr, lists);
                         alloc::Pause pause;
                         DLIBCSzListFree(names);
                         return result;
                     },
                     -1,
                     [] {
                         // ids begins with "before" and so must hold more than one item, while
                         // ids2 begins empty and one item is enough.
                         if (want_first.empty()) {
                             want_first = list_items(ids);
                             want_second = list_items(ids2);
                         }
                         return list_items(ids) == want_first && list_items(ids2) == want_second &&
                                want_first.size() > 1 && !want_second.empty();
                     },
                     // The runs before the failing one stand whole (the second run listed its
                     // targets, so the first was done); the failing one may have appended a
                     // beginning of its ids; the runs after it appended nothing.
                     [] {
                         auto begins = [](const std::vector<std::string> &got,
                                          const std::vector<std::string> &whole) {
                             return got.size() <= whole.size() &&
                                    std::equal(got.begin(), got.end(), whole.begin());
                         };
                         const std::vector<std::string> first = list_items(ids);
                         const std::vector<std::string> second = list_items(ids2);
                         // If the failure struck the second run, first is complete and second may
                         // hold a beginning. If it struck the first, first may be incomplete, but
                         // then second must be empty and the targets listed once at most.
                         return begins(first, want_first) && begins(second, want_second) &&
                                (first == want_first || (second.empty() && listed.size() < 2));
                     }});
    // The plan of the same targets: its words on success, the caller's array and TZ as they
    // were on failure.
    static std::vector<RETENTION_TARGET> plan_targets;
    // plan_words is the output array of the call; want_words keeps the words of the unfailed plan.
    static std::vector<uint32_t> plan_words, want_words;
    // The stored targets as the plan's input, its words marked unwritten, TZ the caller's.
    const auto plan_setup = [] {
        // Calls the listing function directly for the same eight targets, copies them into the
        // static vector and frees the array, which is the caller's.
        RETENTION_TARGET *array = nullptr;
        uint32_t count = 0;
        int32_t extra = 0;
        ASSERT_EQ(list_targets("n", &array, &count, &extra), 0);
        plan_targets.assign(array, array + count);
        std::free(array);
        plan_words.assign(count, 0xdeadbeef);
        // Differs from the EST5 handed to the plan calls, so a TZ left behind by the call is seen.
        // It is set before one_failure takes its snapshot.
        setenv("TZ", "UTC0", 1);
    };
    // One word written before the failure is enough to fail this: a failed plan must leave the
    // caller's array alone.
    const auto plan_untouched = [] {
        return std::all_of(plan_words.begin(), plan_words.end(),
                           [](uint32_t w) { return w == 0xdeadbeef; }) &&
               std::string(std::getenv("TZ")) == "UTC0";
    };
    cases.push_back({"DRAVRETENTIONPlanTargets", plan_setup,
                     [] {
                         const RETENTION_POLICY policy = {
                             .policyType = RETENTION_TYPE_PERIODIC | RETENTION_TYPE_RECENT,
                             .hourlyRetainNum = 2,
                             .dailyRetainNum = 2,
                             .weeklyRetainNum = 1,
                             .monthlyRetainNum = 1,
                             .yearlyRetainNum = 1,
                             .recentlyRetainNum = 1};
                         return DRAVRETENTIONPlanTargets(&policy, "EST5", 1, plan_targets.data(),
                                                         static_cast<uint32_t>(plan_targets.size()),
                                                         plan_words.data());
                     },
                     -1,
                     [] {
                         alloc::Pause pause;
                         // Stored by the unfailed call, as with the ids of the runs; a call that
                         // absorbed its failure must produce the same words.
                         if (want_words.empty()) want_words = plan_words;
                         return plan_words == want_words &&
                                std::string(std::getenv("TZ")) == "UTC0";
                     },
                     plan_untouched});
    static std::vector<uint32_t> want_within_words;
    cases.push_back({"DRAVRETENTIONPlanTargetsWithin", plan_setup,
                     [] {
                         const RETENTION_POLICY policy = {.policyType = RETENTION_TYPE_PERIODIC,
                                                          .dailyRetainNum = 2};
                         return DRAVRETENTIONPlanTargetsWithin(
                             &policy, "EST5", 1, 86400, plan_targets.data(),
                             static_cast<uint32_t>(plan_targets.size()), plan_words.data());
                     },
                     -1,
                     [] {
                         alloc::Pause pause;
                         if (want_within_words.empty()) want_within_words = plan_words;
                         return plan_words == want_within_words && !plan_words.empty() &&
                                std::string(std::getenv("TZ")) == "UTC0";
                     },
                     plan_untouched});
    return cases;
}

std::vector<Case> json_cases() {
    std::vector<Case> cases;
    auto always = [] { return true; };
    auto none = [] {};
    static std::string want_doc;
    // Wraps a function that hands out a string as a call returning an int, and releases the string
    // whatever the result. The wrapper holds its own copy of make, since the returned lambda
    // outlives the parameter.
    auto doc_call = [](std::function<int(char **)> make) {
        return [make] {
            char *json = nullptr;
            int result = make(&json);
            if (result == 0) {
                // want_doc is the test's own copy; its allocation must not use up the failure
                // meant for the library.
                alloc::Pause pause;
                if (want_doc.empty()) want_doc = json ? json : "";
                if (!json || want_doc != json) result = 2;
            } else if (json) {
                // 3 equals neither the failure result nor the expected 0, so one_failure reports
                // it as an unexpected result.
                result = 3;  // a failure that hands out a string
            }
            DLIBCStrPut(json);
            return result;
        };
    };
    cases.push_back(
        {"DRAVRETENTIONPolicyToJsonStr", [] { want_doc.clear(); },
         doc_call([](char **json) { return DRAVRETENTIONPolicyToJsonStr("p", "n", &kOld, json); }),
         -1, always, always});
    cases.push_back({"DRAVRETENTIONPolicyTimezoneToJsonStr", [] { want_doc.clear(); },
                     doc_call([](char **json) {
                         return DRAVRETENTIONPolicyTimezoneToJsonStr("p", "n", kOldZone.c_str(),
                                                                     json);
                     }),
                     -1, always, always});
    // The member "extra" with its nested array and object is no part of a policy. It makes the
    // parser build more values, and so adds allocations that can fail in the middle of a document.
    cases.push_back({"DRAVRETENTIONJsonStrToPolicy", none,
                     [] {
                         char *prefix = nullptr;
                         char *name = nullptr;
                         RETENTION_POLICY got = {};
                         int result = DRAVRETENTIONJsonStrToPolicy(
                             "{\"prefix\":\"p\",\"name\":\"n\",\"policyType\":5,\"hourly\":24,"
                             "\"daily\":7,\"weekly\":4,\"monthly\":12,\"yearly\":2,"
                             "\"recently\":10,\"extra\":[1,2,{\"x\":null}]}",
                             &prefix, &name, &got);
                         // Success must come with both strings and the complete policy. A member
                         // lost to a failed allocation would otherwise look like a document that
                         // never had it.
                         if (result == 0 && (!prefix || !name || std::strcmp(prefix, "p") ||
                                             std::strcmp(name, "n") ||
                                             std::memcmp(&got, &kFullPolicy, sizeof got)))
                             result = 2;
                         DLIBCStrPut(prefix);
                         DLIBCStrPut(name);
                         return result;
                     },
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONJsonStrToPolicyTimezone", none,
                     [] {
                         char *prefix = nullptr;
                         char *name = nullptr;
                         char buffer[RETENTION_TZ_BUF_SIZE] = {};
                         int result = DRAVRETENTIONJsonStrToPolicyTimezone(
                             "{\"prefix\":\"p\",\"name\":\"n\",\"posixTz\":\"EST5EDT\"}", &prefix,
                             &name, buffer);
                         if (result == 0 && (!prefix || !name || std::strcmp(buffer, "EST5EDT")))
                             result = 2;
                         DLIBCStrPut(prefix);
                         DLIBCStrPut(name);
                         return result;
                     },
                     -1, always, always});
    // Needs a stored record, so setup seeds one; the failure may then strike while the request is
    // parsed, the record is read or the answer is built.
    cases.push_back({"DRAVRETENTIONJsonGetPolicyInfo",
                     [] {
                         want_doc.clear();
                         seed_pair("p", "n");
                     },
                     doc_call([](char **json) {
                         return DRAVRETENTIONJsonGetPolicyInfo("{\"prefix\":\"p\",\"name\":\"n\"}",
                                                               json);
                     }),
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONJsonGetPolicyTimezone",
                     [] {
                         want_doc.clear();
                         seed_pair("p", "n");
                     },
                     doc_call([](char **json) {
                         return DRAVRETENTIONJsonGetPolicyTimezone(
                             "{\"prefix\":\"p\",\"name\":\"n\"}", json);
                     }),
                     -1, always, always});
    cases.push_back({"DRAVRETENTIONJsonSetPolicyInfo", [] { seed_pair("p", "n"); },
                     [] {
                         char *doc = nullptr;
                         {
                             // Builds the request with counting paused, so the failures fall on
                             // the setter and not on the test's own preparation.
                             alloc::Pause pause;
                             DRAVRETENTIONPolicyToJsonStr("p", "n", &kNew, &doc);
                         }
                         int result = DRAVRETENTIONJsonSetPolicyInfo(doc);
                         alloc::Pause pause;
                         DLIBCStrPut(doc);
                         return result;
                     },
                     -1, [] { return policy_is("p", "n", kNew) && no_strays(); },
                     [] { return policy_is("p", "n", kOld) && no_strays(); }});
    // The request is put together once, when the case is made, and captured, so the call allocates
    // nothing of its own for it.
    cases.push_back({"DRAVRETENTIONJsonSetPolicyTimezone", [] { seed_pair("p", "n"); },
                     [doc = "{\"prefix\":\"p\",\"name\":\"n\",\"posixTz\":\"" + kNewZone + "\"}"] {
                         return DRAVRETENTIONJsonSetPolicyTimezone(doc.c_str());
                     },
                     -1, [] { return zone_is("p", "n", kNewZone) && no_strays(); },
                     [] { return zone_is("p", "n", kOldZone) && no_strays(); }});
    return cases;
}

std::vector<Case> core_cases() {
    std::vector<Case> cases;
    auto always = [] { return true; };
    auto none = [] {};
    // The result is 307 characters long, "abc/42/" followed by 300 times x. The first 8 characters
    // are compared, which covers each of the three arguments.
    cases.push_back({"DLIBCStrGet", none,
                     [long_text = std::string(300, 'x')] {
                         char *s = DLIBCStrGet("%s/%d/%s", "abc", 42, long_text.c_str());
                         int result = s ? (std::strncmp(s, "abc/42/x", 8) == 0 ? 0 : 2) : -1;
                         DLIBCStrPut(s);
                         return result;
                     },
                     -1, always, always});
    cases.push_back({"DLIBCSzHashAlloc", none,
                     [] {
                         SZHASH *hash = DLIBCSzHashAlloc(0);
                         DLIBCSzHashFree(hash);
                         return hash ? 0 : -1;
                     },
                     -1, always, always});
    // Shared by the setup, the call and the checks of the case below; setup starts it anew from
    // null each time.
    static SZHASH *hash = nullptr;
    cases.push_back({"DLIBCSzHashSetValue",
                     [] {
                         DLIBCSzHashFree(hash);
                         hash = nullptr;
                         ASSERT_EQ(DLIBCSzHashSetValue(&hash, "k1", "v1"), 0);
                     },
                     [value = std::string(100, 'v')] {
                         // A new key with a value of 100 characters beside the existing k1. After
                         // a failure k1 must be intact and k2 absent altogether, not present with
                         // no value.
                         int a = DLIBCSzHashSetValue(&hash, "k2", value.c_str());
                         return a < 0 ? -1 : 0;
                     },
                     -1,
                     [] {
                         const char *k1 = DLIBCSzHashGetValue(hash, "k1");
                         const char *k2 = DLIBCSzHashGetValue(hash, "k2");
                         return k1 && !std::strcmp(k1, "v1") && k2 && std::strlen(k2) == 100;
                     },
                     [] {
                         const char *k1 = DLIBCSzHashGetValue(hash, "k1");
                         return k1 && !std::strcmp(k1, "v1") && !DLIBCSzHashGetValue(hash, "k2");
                     }});
    static SZLIST *list = nullptr;
    // After a failure the list must still hold a and b, so a push that cannot get memory may not
    // lose or shorten the list it was given.
    cases.push_back(
        {"DLIBCSzListPush",
         [] {
             DLIBCSzListFree(list);
             list = nullptr;
             ASSERT_EQ(DLIBCSzListPush(&list, "a"), 0);
             ASSERT_EQ(DLIBCSzListPush(&list, "b"), 0);
         },
         [] { return DLIBCSzListPush(&list, "third item") < 0 ? -1 : 0; }, -1,
         [] {
             return list_items(list) == std::vector<std::string>{"a", "b", "third item"};
         },
         [] {
             return list_items(list) == std::vector<std::string>{"a", "b"};
         }});

    const std::string dir = "/tmp/sections";
    const std::string file = dir + "/file";
    // Writes a file with two sections, s1 with a=1 and s2 with b=2. The second shows whether a
    // change to the first disturbs its neighbour. The directory is removed first because the
    // parent and each child use the same path.
    auto two_sections = [dir, file] {
        remove_tree(dir);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        SZHASH *h = nullptr;
        ASSERT_EQ(DLIBCSzHashSetValue(&h, "a", "1"), 0);
        ASSERT_EQ(DLIBCFileSetSection(file.c_str(), "s1", nullptr, h, 0), 1);
        DLIBCSzHashFree(h);
        h = nullptr;
        ASSERT_EQ(DLIBCSzHashSetValue(&h, "b", "2"), 0);
        ASSERT_EQ(DLIBCFileSetSection(file.c_str(), "s2", nullptr, h, 0), 1);
        DLIBCSzHashFree(h);
    };
    auto value_of = [file](const char *section, const char *key) -> std::string {
        SZHASH *h = nullptr;
        std::string value = "<none>";
        if (DLIBCFileGetSection(file.c_str(), section, &h) == 1) {
            const char *v = DLIBCSzHashGetValue(h, key);
            value = v ? v : "<missing>";
        }
        DLIBCSzHashFree(h);
        return value;
    };
    // Compares the complete listing of the directory, so a temporary file left beside the real one
    // is noticed.
    auto only_file = [dir, file] { return files_below(dir) == std::vector<std::string>{file}; };
    cases.push_back({"DLIBCFileGetSection", two_sections,
                     [value_of] {
                         SZHASH *h = nullptr;
                         int r = DLIBCFileGetSection("/tmp/sections/file", "s2", &h);
                         const char *v = h ? DLIBCSzHashGetValue(h, "b") : nullptr;
                         // 1 means the section was found, and its value then decides between 0 and
                         // 2. A negative result is the failure; 0, a section reported as not
                         // there, becomes 3, because setup did write it.
                         int result = r == 1 ? (v && !std::strcmp(v, "2") ? 0 : 2) : r < 0 ? -1 : 3;
                         DLIBCSzHashFree(h);
                         return result;
                     },
                     -1, always, always});
    // Changes a from 1 to 9 and adds c to s1. After a failure a must be 1 again and c missing: a
    // file with one of the two changes is half written.
    cases.push_back({"DLIBCFileSetSection", two_sections,
                     [file] {
                         SZHASH *h = nullptr;
                         {
                             alloc::Pause pause;
                             DLIBCSzHashSetValue(&h, "a", "9");
                             DLIBCSzHashSetValue(&h, "c", "3");
                         }
                         int r = DLIBCFileSetSection(file.c_str(), "s1", nullptr, h, 0);
                         alloc::Pause pause;
                         DLIBCSzHashFree(h);
                         return r == 1 ? 0 : -1;
                     },
                     -1,
                     [=] {
                         return value_of("s1", "a") == "9" && value_of("s1", "c") == "3" &&
                                value_of("s2", "b") == "2" && only_file();
                     },
                     [=] {
                         return value_of("s1", "a") == "1" && value_of("s1", "c") == "<missing>" &&
                                value_of("s2", "b") == "2" && only_file();
                     }});
    cases.push_back(
        {"DLIBCFileAddSection", two_sections,
         [file] {
             static SZHASH *empty = nullptr;
             {
                 alloc::Pause pause;
                 if (!empty) empty = DLIBCSzHashAlloc(0);
             }
             int r = DLIBCFileAddSection(file.c_str(), "s3", empty, 0);
             return r < 0 ? -1 : 0;
         },
         -1,
         [=] {
             return value_of("s3", "x") == "<missing>" && value_of("s1", "a") == "1" && only_file();
         },
         [=] {
             return value_of("s3", "x") == "<none>" && value_of("s1", "a") == "1" && only_file();
         }});
    // Setup makes the directory but not the file, so the lock is asked for on a path that does not
    // exist yet.
    cases.push_back({"DLIBCFileLockByFile",
                     [dir] {
                         remove_tree(dir);
                         ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
                     },
                     [file] {
                         int handle = -1;
                         int held = DLIBCFileLockByFile(file.c_str(), CORE_LOCK_EXCLUSIVE, &handle);
                         if (held) DLIBCFileUnlockByFile(handle);
                         return held ? 0 : -1;
                     },
                     -1, always, always});
    return cases;
}

// The guards: each text handed out whole, or none; the zone's advice reads a small zone
// directory of its own (root's, as the zone check trusts it), whose names it walks.
// The guards' zone words take their nearest names from a zone data directory of three zones,
// TZDIR from the start of the process (the library reads it once).
constexpr const char *kOwnZones = "/usr/drav/etc/zones";

std::vector<Case> guard_cases() {
    std::vector<Case> cases;
    static std::string want;
    static char *text = nullptr;
    // The counterpart of doc_call for the guards, with the string in a static that is cleared
    // before and after each use.
    auto text_call = [](std::function<int(char **)> make) {
        return [make] {
            text = nullptr;
            int result = make(&text);
            alloc::Pause pause;
            if (result == 0) {
                if (want.empty()) want = text ? text : "";
                if (!text || want != text) result = 2;
            } else if (text) {
                result = 3;  // a failure that hands out a string
            }
            DLIBCStrPut(text);
            text = nullptr;
            return result;
        };
    };
    auto fresh = [] { want.clear(); };
    auto always = [] { return true; };
    static const RETENTION_POLICY two = {.policyType = 2};
    cases.push_back({"DRAVRETENTIONDescribePolicyProblem", fresh, text_call([](char **out) {
                         return DRAVRETENTIONDescribePolicyProblem(
                             &two, 0, RETENTION_PROBLEM_TYPE_BITS, out);
                     }),
                     -1, always, always});
    static std::vector<RETENTION_TARGET> targets;
    static std::vector<uint32_t> reasons;
    // 40 targets one hour apart. t3 alone is marked in its target and has a reason,
    // RETENTION_REASON_LOCKED; the other 39 words are zero.
    cases.push_back({"DRAVRETENTIONCheckPlan",
                     [] {
                         want.clear();
                         targets.clear();
                         for (unsigned i = 0; i < 40; ++i)
                             targets.push_back(target(("t" + std::to_string(i)).c_str(), 3600u * i,
                                                      i == 3, 0, 0));
                         reasons.assign(targets.size(), 0);
                         reasons[3] = RETENTION_REASON_LOCKED;
                     },
                     text_call([](char **out) {
                         RETENTION_PLAN_CHECK check{};
                         return DRAVRETENTIONCheckPlan(&two, 0, targets.data(),
                                                       static_cast<uint32_t>(targets.size()),
                                                       reasons.data(), nullptr, &check, out);
                     }),
                     -1, always, always});
    // 300 targets named by their index modulo 299, so the last, index 299, is called t0 like the
    // first. The call must name exactly that pair, 0 and 299.
    cases.push_back(
        {"DRAVRETENTIONCheckTargetIds",
         [] {
             targets.clear();
             for (unsigned i = 0; i < 300; ++i)
                 targets.push_back(target(("t" + std::to_string(i % 299)).c_str(), i, 0, 0, 0));
         },
         [] {
             uint32_t problems = 0, first = 0, second = 0;
             const int r = DRAVRETENTIONCheckTargetIds(
                 targets.data(), static_cast<uint32_t>(targets.size()), &problems, &first, &second);
             if (r != 0) return r;
             return problems == RETENTION_PROBLEM_DUPLICATE_ID && first == 0 && second == 299 ? 0
                                                                                              : 2;
         },
         -1, always, always});
    static const std::string zones = kOwnZones;
    // Copies three zones from the system's zone data, which must be installed, into a small
    // directory of its own. The name asked for differs from Europe/Paris in one letter's case, and
    // whole compares the complete sentence, suggestion included.
    cases.push_back(
        {"DRAVRETENTIONDescribeTimezone",
         [] {
             want.clear();
             remove_tree(zones);
             ASSERT_EQ(mkdir(zones.c_str(), 0755), 0);
             ASSERT_EQ(mkdir((zones + "/Europe").c_str(), 0755), 0);
             for (const char *zone : {"Europe/Paris", "Europe/Berlin", "UTC"})
                 write_file(zones + "/" + zone,
                            read_file(std::string("/usr/share/zoneinfo/") + zone));
         },
         text_call([](char **out) { return DRAVRETENTIONDescribeTimezone("Europe/paris", out); }),
         -1,
         [] {
             return want ==
                    "a retention run cannot use the zone \"Europe/paris\": there is "
                    "no zone Europe/paris under /usr/drav/etc/zones: did you mean "
                    "Europe/Paris?";
         },
         always});
    return cases;
}

class AllocationFailure : public testing::Test {
protected:
    // Runs once after the last test of the suite, when the totals of the groups run in this
    // process have been added up.
    static void TearDownTestSuite() {
        figures("alloc_failure",
                "cases=" + std::to_string(totals.cases) + " calls=" + std::to_string(totals.calls) +
                    " faults_injected=" + std::to_string(totals.faults) + " absorbed=" +
                    std::to_string(totals.absorbed) + " leaks=" + std::to_string(totals.leaks) +
                    " findings=" + std::to_string(totals.findings) +
                    " json_c_crashes=" + std::to_string(totals.json_c_crashes) +
                    " json_c_uncoded=" + std::to_string(totals.json_c_uncoded) +
                    " json_c_leaks=" + std::to_string(totals.json_c_leaks) +
                    " leak_checker=" + (alloc::leak_check_available() ? "lsan" : "none"));
    }
};

TEST_F(AllocationFailure, CoreLayer) {
    // An ASSERT that fails in drive returns from drive alone, so the remaining cases of the group
    // still run.
    for (const Case &c : core_cases()) drive(c);
}

TEST_F(AllocationFailure, StoreOperations) {
    for (const Case &c : store_cases()) drive(c);
}

TEST_F(AllocationFailure, RetentionRuns) {
    for (const Case &c : run_cases()) drive(c);
}

TEST_F(AllocationFailure, JsonInterface) {
    for (const Case &c : json_cases()) drive(c);
}

TEST_F(AllocationFailure, Guards) {
    const char *tzdir = std::getenv("TZDIR");
    // Runs this same test again with TZDIR set and passes on its outcome. The second run finds the
    // variable equal to kOwnZones and goes on to the cases, so it does not start a third.
    if (tzdir == nullptr || std::strcmp(tzdir, kOwnZones) != 0) {
        EXPECT_EQ(drav::test::rerun_case_with("AllocationFailure.Guards", "TZDIR", kOwnZones), 0);
        return;
    }
    for (const Case &c : guard_cases()) drive(c);
}

// The allocator really is in the way of the libraries: a core string is one allocation.
TEST_F(AllocationFailure, InterposerReachesTheLibraries) {
    alloc::arm(1);
    char *s = DLIBCStrGet("%s", "x");
    // Disarmed before the first expectation, so that the test framework's own allocations are out
    // of reach.
    alloc::disarm();
    EXPECT_TRUE(alloc::fired());
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(DLIBCErrGet(), CORE_ERR_NO_MEMORY);
    DLIBCStrPut(s);
}

}  // namespace
