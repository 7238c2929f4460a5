"""Deciding what a policy retains: the plan of targets held in memory, the retention run of a
stored pair, and the zone check."""

from __future__ import annotations

import datetime
from typing import Iterable, List, Optional, Union

from . import _errors
from ._errors import Error, encode, failure, take_string
from ._native import ffi, lib
from .policy_rules import PruneAllError
from .records import (INT32_MAX, INT32_MIN, NOT_CONFIGURED, UINT32_MAX, UINT64_MAX, Policy,
                      Problem, Reason, Target, targets_to_c)

def _targets(targets: Iterable[Target]) -> List[Target]:
    listed = list(targets)
    for target in listed:
        if not isinstance(target, Target):
            raise TypeError(f"targets must be Target records, not {type(target).__name__}")
    if len(listed) > UINT32_MAX:
        raise ValueError(f"more than {UINT32_MAX} targets")
    return listed


def _extra_drop(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"extra_drop must be an int, not {value!r}")
    if not INT32_MIN <= value <= INT32_MAX:
        raise ValueError(f"extra_drop must be from {INT32_MIN} to {INT32_MAX}, not {value}")
    return value


def _keep_within(value: Union[int, datetime.timedelta]) -> int:
    """The within rule's duration as whole seconds: an int, or a timedelta of whole seconds."""
    if isinstance(value, datetime.timedelta):
        if value % datetime.timedelta(seconds=1):
            raise ValueError(f"keep_within {value} is not a whole number of seconds")
        value = value // datetime.timedelta(seconds=1)
    elif isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"keep_within must be an int of seconds or a timedelta, not {value!r}")
    if not 0 <= value <= UINT64_MAX:
        raise ValueError(f"keep_within must be from 0 to {UINT64_MAX} seconds, not {value}")
    return value


def zone_problem(zone: str) -> Optional[str]:
    """Why a retention run cannot use zone as a pair's timezone and what to give instead (the
    nearest zone names for a name that is not there), in the library's words; None when it
    can."""
    data = encode(zone, "zone")
    text = ffi.new("char **")
    _errors.begin()
    if lib.DRAVRETENTIONDescribeTimezone(data, text) != 0:
        raise failure(f"zone_problem({zone!r})")
    return take_string(text[0]) if text[0] != ffi.NULL else None


def _cannot_use(zone: str) -> str:
    return zone_problem(zone) or ""


def check_timezone(zone: str) -> bool:
    """Whether a retention run can use zone as a pair's timezone: "" (the caller's zone), a
    POSIX TZ rule string, or a zone file name under the zone directory."""
    data = encode(zone, "zone")
    _errors.begin()
    if lib.DRAVRETENTIONCheckTimezone(data) == 0:
        return True
    if lib.DLIBCErrGet() == lib.CORE_ERR_BAD_ARGUMENT:
        return False
    raise failure(f"check_timezone({zone!r})")


def _plan_refusal(code: int, policy: Policy, targets: List[Target], zone: Optional[str]) -> str:
    """What a refused plan has to fix, in words, after the library has said no."""
    if code != lib.CORE_ERR_BAD_ARGUMENT:
        return ""
    if zone and policy.policy_type and lib.DRAVRETENTIONCheckTimezone(encode(zone, "zone")) != 0:
        return _cannot_use(zone)
    if policy.policy_type & lib.RETENTION_TYPE_PERIODIC and \
            any(t.time > INT32_MAX for t in targets):
        return f"a target's time is above {INT32_MAX}, where the periodic rules cannot place it"
    return ""


def plan(policy: Policy, targets: Iterable[Target], zone: Optional[str] = None,
         extra_drop: int = 0, keep_within: Union[int, datetime.timedelta] = 0) -> List[Reason]:
    """Why policy retains each target, in the targets' order, as a run would decide for a
    pair that stores policy and zone: Reason(0) for a target that it does not retain. zone
    None or "" is the caller's local time. keep_within (seconds or a timedelta; 0: none)
    keeps every target younger than it before the newest target (Reason.WITHIN), whatever the
    policy says, and the extra drop passes those over. Touches no store and needs no
    privilege."""
    if not isinstance(policy, Policy):
        raise TypeError(f"policy must be a Policy, not {type(policy).__name__}")
    listed = _targets(targets)
    array = targets_to_c(listed)
    reasons = ffi.new("uint32_t[]", max(len(listed), 1))
    zone_arg = ffi.NULL if zone is None else encode(zone, "zone")
    extra = _extra_drop(extra_drop)
    within = _keep_within(keep_within)
    # The library reads every zone itself, the caller's too (TZ as it last read it), and
    # touches no process-wide state: plans need not take turns.
    _errors.begin()
    rc = lib.DRAVRETENTIONPlanTargetsWithin(policy.to_c(), zone_arg, extra, within, array,
                                            len(listed), reasons)
    if rc != 0:
        error = failure("plan")
        detail = _plan_refusal(error.code, policy, listed, zone)
        raise Error("plan", error.code, error.errno, detail) if detail else error
    return [Reason(word) for word in ffi.unpack(reasons, len(listed))]


def _refuse_duplicate_ids(listed: List[Target], array: object) -> None:
    """ValueError naming the earliest repeated id: a run reports ids, and the caller would
    delete the target kept under an id with the one pruned."""
    problems, first, second = (ffi.new("uint32_t *") for _ in range(3))
    _errors.begin()
    if lib.DRAVRETENTIONCheckTargetIds(array, len(listed), problems, first, second) != 0:
        raise failure("check of the target ids")
    if problems[0]:
        raise ValueError(f"targets[{second[0]}]: the id {listed[second[0]].id!r} is listed "
                         f"twice, first at targets[{first[0]}]; each id names one target")


def _stored_zone_refusal(prefix: str, name: str) -> str:
    """After a failed run: why the run cannot use the pair's stored zone, and how to store
    another; "" when the zone is not the reason."""
    from .store import get_timezone  # store imports this module

    zone = get_timezone(prefix, name)
    if zone is NOT_CONFIGURED:
        return ""
    problem = zone_problem(zone)
    if not problem:
        return ""
    # The library's words for the zone, said of the stored one.
    refused = "a retention run cannot use the zone "
    if problem.startswith(refused):
        problem = "a retention run cannot use the stored zone " + problem[len(refused):]
    return f"{problem}; store one it can use with set_timezone({prefix!r}, {name!r}, ZONE)"


def _prune_all(policy: Policy, listed: List[Target], array: object, extra: int,
               zone: Optional[str], within: int,
               pruned: List[str]) -> Optional[PruneAllError]:
    """Whether the ids a run reported are every unlocked target but the newest hour's, or the
    newest (dravretention-guards(3)); the plan of the stored policy, before the extra drop,
    says why."""
    reasons = plan(policy, listed, zone=zone, keep_within=within)
    reported = set(pruned)
    words = ffi.new("uint32_t[]", [int(r) for r in reasons] or [0])
    verdict = ffi.new("uint32_t[]", [0 if t.id in reported else int(r)
                                     for t, r in zip(listed, reasons)] or [0])
    check = ffi.new("RETENTION_PLAN_CHECK *")
    text = ffi.new("char **")
    _errors.begin()
    if lib.DRAVRETENTIONCheckPlan(policy.to_c(), extra, array, len(listed), words, verdict,
                                  check, text) != 0:
        raise failure("check of the run")
    if check.problems == 0:
        return None
    return PruneAllError([take_string(text[0])], Problem(check.problems),
                         "nothing is returned: check the policy, or pass allow_prune_all=True")


def run(prefix: str, name: str, targets: Iterable[Target], extra_drop: int = 0,
        keep_within: Union[int, datetime.timedelta] = 0, *,
        allow_prune_all: bool = False) -> List[str]:
    """The retention run of the stored pair over targets: the ids of the targets that its
    policy does not retain, oldest first. A pair without a policy, or with policy type 0,
    retains everything ([]). keep_within is plan's: the stored policy has no field for it, so
    each call gives it. Deleting the targets is the caller's affair.

    The run is the pair's two store reads (each under its lock, as the library's run takes
    them) and the plan of the stored policy in the stored zone (the caller's when none is
    stored), which decide as the library's run does: it switches no process-wide TZ and writes
    no log lines, so a run that waits for its pair's locks holds up no other run and no plan.

    Targets with one id are refused (ValueError) before the run. A run that would prune every
    unlocked target but the newest hour's, or the newest, raises PruneAllError and returns
    nothing, unless allow_prune_all."""
    from .store import get_policy, get_timezone  # store imports this module

    encode(prefix, "prefix")
    encode(name, "name")
    listed = _targets(targets)
    array = targets_to_c(listed)
    extra = _extra_drop(extra_drop)
    within = _keep_within(keep_within)
    _refuse_duplicate_ids(listed, array)
    operation = f"run({prefix!r}, {name!r})"
    policy = get_policy(prefix, name)
    if policy is NOT_CONFIGURED or policy.policy_type == 0:
        return []
    stored = get_timezone(prefix, name)
    zone = None if stored is NOT_CONFIGURED else stored
    try:
        reasons = plan(policy, listed, zone=zone, extra_drop=extra, keep_within=within)
    except Error as error:
        refusal = (_stored_zone_refusal(prefix, name)
                   if error.code == lib.CORE_ERR_BAD_ARGUMENT and zone else "")
        raise Error(operation, error.code, error.errno, refusal or error.detail) from None
    by_time = sorted(range(len(listed)), key=lambda i: listed[i].time)  # stable, as the run's
    pruned = [listed[i].id for i in by_time if not reasons[i]]
    if pruned and not allow_prune_all:
        refusal = _prune_all(policy, listed, array, extra, zone, within, pruned)
        if refusal:
            raise refusal
    return pruned
