// The check's verdict and its two forms of output. The performance data follow the plugins'
// form, 'label'=value[unit];warn;crit;min, so that a monitoring system graphs the age against
// its thresholds.
#include "check/check.h"

#include "support/duration.h"
#include "support/json_output.h"
#include "support/tool_support.h"

namespace dravtool {

namespace {

std::string targets_text(size_t n) {
    return std::to_string(n) + (n == 1 ? " target" : " targets");
}

// An unset threshold becomes empty text, so its field stays in place between the semicolons and
// the later fields keep their positions.
std::string threshold(const std::optional<uint64_t> &seconds) {
    return seconds ? std::to_string(*seconds) : "";
}

// json-c writes a null pointer as JSON null, so an unset value still shows its key.
json_object *optional_seconds(const std::optional<uint64_t> &seconds) {
    return seconds ? json_object_new_uint64(*seconds) : nullptr;
}

}  // namespace

const char *status_word(CheckStatus status) {
    switch (status) {
        case CheckStatus::ok:
            return "OK";
        case CheckStatus::warning:
            return "WARNING";
        case CheckStatus::critical:
            return "CRITICAL";
        case CheckStatus::unknown:
            // Leaves the switch for the return below, which also serves a value outside the
            // enumerators.
            break;
    }
    return "UNKNOWN";
}

CheckResult check_targets(const std::vector<RETENTION_TARGET> &targets,
                          const CheckRequest &request) {
    CheckResult r;
    r.request = request;
    r.timed = true;
    r.targets = targets.size();
    if (targets.empty()) {
        // This return must come before front(), which is undefined on an empty vector. Newest and
        // age stay unset.
        r.status = CheckStatus::critical;
        r.message = "no targets: no snapshot is listed";
        return r;
    }
    const RETENTION_TARGET *newest = &targets.front();
    // The list need not be sorted. With >=, the last of several equal times wins: times 5, 9, 9
    // give the third target.
    for (const RETENTION_TARGET &t : targets)
        if (t.time >= newest->time) newest = &t;
    r.newest = *newest;
    const std::string which = "the newest target \"" + std::string(newest->id) + "\" (" +
                              format_local(newest->time) + ")";
    // Must precede the subtraction for the age: the times are unsigned, so a newest time after now
    // would wrap to a huge age. A time equal to now passes, with age 0.
    if (newest->time > request.now) {
        r.status = CheckStatus::unknown;
        r.message = which + " is dated " + format_exact_duration(newest->time - request.now) +
                    " after now (" + format_local(request.now) +
                    "): check the clock and the listing";
        return r;
    }
    r.age = request.now - newest->time;
    // The age and the thresholds to the second: words rounded off ("1d" for a second more)
    // would not show why it passed.
    const std::string age = which + " is " + format_exact_duration(*r.age) + " old";
    // Critical is tested first, so an age over both limits is critical. The limits themselves
    // still pass: with warn 3600 and crit 7200, age 3600 is OK, 7200 a warning and 7201 critical.
    if (request.crit && *r.age > *request.crit) {
        r.status = CheckStatus::critical;
        r.message = age + ", more than the critical " + format_exact_duration(*request.crit);
    } else if (request.warn && *r.age > *request.warn) {
        r.status = CheckStatus::warning;
        r.message = age + ", more than the warning " + format_exact_duration(*request.warn);
    } else {
        r.status = CheckStatus::ok;
        r.message = age;
    }
    r.message += "; " + targets_text(r.targets);
    return r;
}

// Sets no status, so the result carries the initial one of CheckResult. Without a request, timed
// is not set either, and the JSON form then writes null for now.
CheckResult unknown_result(const std::string &message, const CheckRequest *request) {
    CheckResult r;
    r.message = message;
    if (request != nullptr) {
        r.request = *request;
        r.timed = true;
    }
    return r;
}

void write_check_line(std::ostream &out, const CheckResult &r) {
    // A "|" ends the text of a plugin's line: one of an id would cut the text short and be
    // read as performance data, so it is shown as a broken bar. The line is one line.
    std::string message;
    for (const char c : r.message)
        message += c == '|' ? std::string("\xc2\xa6") : std::string(1, c == '\n' ? ' ' : c);
    out << "RETENTION " << status_word(r.status) << " - " << message;
    // An unknown result without an age gets no performance data, which covers a newest target
    // dated after now. An empty list is critical and still prints targets=0, without an age.
    if (r.status != CheckStatus::unknown || r.age) {
        out << " |";
        // Age 90 with warn 60, no crit and 3 targets gives " | age=90s;60;;0 targets=3;;;0".
        if (r.age)
            out << " age=" << *r.age << "s;" << threshold(r.request.warn) << ';'
                << threshold(r.request.crit) << ";0";
        out << " targets=" << r.targets << ";;;0";
    }
    out << '\n';
}

// Each added value passes into the ownership of root, so releasing root frees the whole tree.
// Unlike the plugin line, the message keeps its bars and newlines.
void write_check_json(std::ostream &out, const CheckResult &r) {
    JsonOwner root = new_output_document();
    json_object_object_add(root.get(), "status", json_text(status_word(r.status)));
    // The enumerators' numeric values are part of the output, so renumbering them changes what
    // readers of the JSON see.
    json_object_object_add(root.get(), "exit_status",
                           json_object_new_int(static_cast<int>(r.status)));
    json_object_object_add(root.get(), "message", json_text(r.message));
    // Tells a count of 0 from no count: a result of unknown_result has no newest, so targets is
    // null, while a newest target dated after now is unknown too but keeps its count.
    const bool looked = r.status != CheckStatus::unknown || r.newest;
    json_object_object_add(root.get(), "now",
                           r.timed ? json_object_new_uint64(r.request.now) : nullptr);
    json_object_object_add(root.get(), "warn", optional_seconds(r.request.warn));
    json_object_object_add(root.get(), "crit", optional_seconds(r.request.crit));
    json_object_object_add(root.get(), "targets",
                           looked ? json_object_new_uint64(r.targets) : nullptr);
    json_object *newest = nullptr;
    if (r.newest) {
        newest = json_object_new_object();
        json_object_object_add(newest, "id", json_text(r.newest->id));
        json_object_object_add(newest, "time", json_object_new_uint64(r.newest->time));
        json_object_object_add(newest, "local_time", json_text(format_local(r.newest->time)));
    }
    json_object_object_add(root.get(), "newest", newest);
    json_object_object_add(root.get(), "age", optional_seconds(r.age));
    write_json_line(out, root.get());
}

}  // namespace dravtool
