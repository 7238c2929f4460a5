"""The JSON documents of the two records, and the store calls that take and give them.

A policy document names its pair with "prefix" and "name" and holds "policyType", "hourly",
"daily", "weekly", "monthly", "yearly" and "recently"; a timezone document holds "posixTz".
The texts are the library's own, converted by it: what these functions read is what the
library stores. The JSON set calls check the record they store as set_policy and set_timezone
do, with the same escapes.
"""

from __future__ import annotations

from typing import Any, Callable, Tuple

from . import _errors
from ._errors import encode, failure, take_string
from ._native import ffi, lib
from .policy_rules import check_policy
from .records import NOT_CONFIGURED, Policy, TextResult
from .retention import zone_problem

_NOT_A_DOCUMENT = "not JSON, or a member missing"


def policy_to_json(prefix: str, name: str, policy: Policy) -> str:
    """The policy document of the pair and policy."""
    out = ffi.new("char **")
    _errors.begin()
    if lib.DRAVRETENTIONPolicyToJsonStr(encode(prefix, "prefix"), encode(name, "name"),
                                        policy.to_c(), out) != 0:
        raise failure("policy_to_json")
    return take_string(out[0])


def timezone_to_json(prefix: str, name: str, zone: str) -> str:
    """The timezone document of the pair and zone."""
    out = ffi.new("char **")
    _errors.begin()
    if lib.DRAVRETENTIONPolicyTimezoneToJsonStr(encode(prefix, "prefix"), encode(name, "name"),
                                                encode(zone, "zone"), out) != 0:
        raise failure("timezone_to_json")
    return take_string(out[0])


# A converter of a document into its pair and record, and a JSON get of the store.
_Reader = Callable[[bytes, Any, Any, Any], int]
_Getter = Callable[[bytes, Any], int]


def _read_pair(call: _Reader, text: str, record: Any, what: str) -> Tuple[str, str]:
    prefix = ffi.new("char **")
    name = ffi.new("char **")
    _errors.begin()
    rc = call(encode(text, "document"), prefix, name, record)
    # Either string may be set after a failure too; DLIBCStrPut(NULL) is a no-op.
    try:
        if rc != 0:
            raise failure(what, _NOT_A_DOCUMENT)
        return _errors.decode(ffi.string(prefix[0])), _errors.decode(ffi.string(name[0]))
    finally:
        lib.DLIBCStrPut(prefix[0])
        lib.DLIBCStrPut(name[0])


def policy_from_json(text: str) -> Tuple[str, str, Policy]:
    """(prefix, name, policy) of a policy document, read as the library reads it."""
    record = ffi.new("RETENTION_POLICY *")
    prefix, name = _read_pair(lib.DRAVRETENTIONJsonStrToPolicy, text, record, "policy_from_json")
    return prefix, name, Policy.from_c(record)


def timezone_from_json(text: str) -> Tuple[str, str, str]:
    """(prefix, name, zone) of a timezone document; the zone is cut to 79 bytes."""
    buffer = ffi.new("char[]", lib.RETENTION_TZ_BUF_SIZE)
    prefix, name = _read_pair(lib.DRAVRETENTIONJsonStrToPolicyTimezone, text, buffer,
                              "timezone_from_json")
    return prefix, name, _errors.decode(ffi.string(buffer))


def _json_get(call: _Getter, request: str, what: str) -> TextResult:
    out = ffi.new("char **")
    _errors.begin()
    rc = call(encode(request, "request"), out)
    if rc == 1:
        return NOT_CONFIGURED
    if rc != 0:
        raise failure(what)
    return take_string(out[0])


def json_get_policy(request: str) -> TextResult:
    """The policy document of the pair that request names ("prefix" and "name" of any JSON
    object), or NOT_CONFIGURED."""
    return _json_get(lib.DRAVRETENTIONJsonGetPolicyInfo, request, "json_get_policy")


def json_get_timezone(request: str) -> TextResult:
    """The timezone document of the pair that request names, or NOT_CONFIGURED."""
    return _json_get(lib.DRAVRETENTIONJsonGetPolicyTimezone, request, "json_get_timezone")


def json_set_policy(document: str, *, lenient: bool = False,
                    allow_prune_all: bool = False) -> None:
    """Stores the policy document's record as the policy of the pair it names, after the checks
    of set_policy on the record as the library reads it: PolicyError for a type bit of no rule
    or a count whose rule is off (unless lenient), PruneAllError for rules that keep nothing
    (unless allow_prune_all)."""
    record = ffi.new("RETENTION_POLICY *")
    _read_pair(lib.DRAVRETENTIONJsonStrToPolicy, document, record, "json_set_policy")
    check_policy(Policy.from_c(record), allow_prune_all=allow_prune_all, lenient=lenient)
    _errors.begin()
    if lib.DRAVRETENTIONJsonSetPolicyInfo(encode(document, "document")) != 0:
        raise failure("json_set_policy")


def json_set_timezone(document: str, *, lenient: bool = False) -> None:
    """Stores the timezone document's "posixTz" (cut to 79 bytes) for the pair it names, after
    the check of set_timezone: a zone that a retention run cannot use is refused with
    ValueError, saying why and what to give instead (zone_problem), unless lenient."""
    buffer = ffi.new("char[]", lib.RETENTION_TZ_BUF_SIZE)
    _read_pair(lib.DRAVRETENTIONJsonStrToPolicyTimezone, document, buffer, "json_set_timezone")
    if not lenient:
        problem = zone_problem(_errors.decode(ffi.string(buffer)))
        if problem:
            raise ValueError(problem)
    _errors.begin()
    if lib.DRAVRETENTIONJsonSetPolicyTimezone(encode(document, "document")) != 0:
        raise failure("json_set_timezone")
