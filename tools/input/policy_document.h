// Reading a policy document (the library's JSON form of a policy) for the tool. The strict
// reading refuses whatever the library would read as something other than what it says; the
// lenient reading is the library's own converter, for documents made by other front ends.
#pragma once

#include <string>

#include "dravretention.h"

namespace dravtool {

enum class DocumentReading { strict, lenient };

struct PolicyDocument {
    std::string prefix;  // empty when the document names no pair (allowed only for a plan)
    std::string name;
    RETENTION_POLICY policy{};
};

// Whether the document must name its pair ("prefix" and "name"): storing needs it, a plan not.
enum class PairNeeded { yes, no };

// Reads the policy document text; source names it in messages. Throws ToolError (failure)
// naming the source, the member, the value found and what is accepted. The strict reading
// takes a JSON object parsed with json-c's strict mode, with only the members of a policy
// document: "prefix" and "name" strings (one path component each), "policyType" a JSON
// integer from 0 to 2147483647 and the six counts JSON integers from 0 to 4294967295; a type
// with bits of no rule and a count whose rule is off are refused (dravretention-guards(3)).
PolicyDocument read_policy_document(const std::string &text, const std::string &source,
                                    DocumentReading reading = DocumentReading::strict,
                                    PairNeeded pair = PairNeeded::yes);

}  // namespace dravtool
