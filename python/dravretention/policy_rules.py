"""The checks that the command-line tool makes before it stores or applies a policy, for Python
front ends (the Ansible module among them), as the library's guards make and word them
(dravretention-guards(3)). The library itself stores any value; these say which values do not
mean what they seem to, in the words that the tool prints.

- A policy type holds only the rule bits PERIODIC (0x1) and RECENT (0x4), or is 0 (off).
- A count takes effect only with its rule's bit: keep_hourly to keep_yearly with PERIODIC,
  keep_last with RECENT.
- A policy whose rules keep nothing (every count of the rules that are on 0, or a type with no
  rule) would prune every unlocked target but the newest hour's: a prune-all, refused unless
  allow_prune_all.
- Composing a policy from switches and counts, as the tool's options do: with no type given
  (no policy_type, periodic or recent), each count given, 0 included, turns its rule on; with a
  type given, the type is policy_type and the switches added up, and a count given for a rule
  that is off is refused. Nothing given at all is refused: that is no policy.
"""

from __future__ import annotations

from typing import Dict, Iterable, List, Optional

from . import _errors
from ._errors import failure, take_string
from ._native import ffi, lib
from .records import COUNT_FIELDS, Policy, PolicyType, Problem

COUNT_NAMES = tuple(keep for keep, _ in COUNT_FIELDS)
# The reason bit of each count's rule, as the library's givenCounts reads it.
_COUNT_BITS = {
    "keep_hourly": lib.RETENTION_REASON_HOURLY, "keep_daily": lib.RETENTION_REASON_DAILY,
    "keep_weekly": lib.RETENTION_REASON_WEEKLY, "keep_monthly": lib.RETENTION_REASON_MONTHLY,
    "keep_yearly": lib.RETENTION_REASON_YEARLY, "keep_last": lib.RETENTION_REASON_RECENT,
}
_RULE_OF = {keep: PolicyType.PERIODIC for keep in COUNT_NAMES[:-1]}
_RULE_OF["keep_last"] = PolicyType.RECENT
# What the policy set of the tool refuses without being told otherwise.
_REFUSED = Problem.TYPE_BITS | Problem.UNUSED_COUNT | Problem.KEEPS_NOTHING


def problem_name(problem: int) -> str:
    """The library's stable name of one Problem bit, such as "RETENTION_PROBLEM_KEEPS_NOTHING:
    the rules keep nothing" ("unknown problem" for anything else)."""
    return ffi.string(lib.DRAVRETENTIONGetProblemName(int(problem))).decode("ascii", "replace")


class PolicyError(ValueError):
    """A policy that the checks refuse. problems lists every reason, each a sentence of the
    library's; problem holds their Problem bits, names the names of those bits."""

    def __init__(self, problems: List[str], problem: Problem = Problem(0)) -> None:
        self.problems = problems
        self.problem = problem
        super().__init__("; ".join(problems))

    @property
    def names(self) -> List[str]:
        return [problem_name(bit) for bit in Problem if self.problem & bit]

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.problems, self.problem))


class PruneAllError(PolicyError):
    """A policy that keeps nothing, or a plan or run that would prune every unlocked target
    but the newest hour's, or the newest: refused unless allow_prune_all is given. The message
    adds to the library's sentence (problems) what the call does instead (remedy)."""

    def __init__(self, problems: List[str], problem: Problem = Problem(0),
                 remedy: str = "") -> None:
        super().__init__(problems, problem)
        self.remedy = remedy
        if remedy:
            self.args = ("; ".join(problems) + "; " + remedy,)

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (type(self), (self.problems, self.problem, self.remedy))


def _given_bits(given: Iterable[str]) -> int:
    bits = 0
    for keep in given:
        bits |= _COUNT_BITS[keep]
    return bits


def policy_check(policy: Policy, given: Iterable[str] = ()) -> Problem:
    """The Problem bits of policy; given names the counts set explicitly (also to 0)."""
    if not isinstance(policy, Policy):
        raise TypeError(f"policy must be a Policy, not {type(policy).__name__}")
    check = ffi.new("RETENTION_POLICY_CHECK *")
    _errors.begin()
    if lib.DRAVRETENTIONCheckPolicy(policy.to_c(), _given_bits(given), check) != 0:
        raise failure("policy_check")
    return Problem(check.problems)


def describe_problem(policy: Policy, problem: Problem, given: Iterable[str] = ()) -> str:
    """The library's sentence for one Problem bit that policy_check finds in policy."""
    text = ffi.new("char **")
    _errors.begin()
    if lib.DRAVRETENTIONDescribePolicyProblem(policy.to_c(), _given_bits(given), int(problem),
                                              text) != 0:
        raise failure("describe_problem")
    return take_string(text[0])


def _sentences(policy: Policy, found: Problem, given: Iterable[str] = ()) -> List[str]:
    listed = list(given)
    return [describe_problem(policy, bit, listed) for bit in Problem if found & bit]


def policy_problems(policy: Policy, allow_prune_all: bool = False) -> List[str]:
    """Why the tool would refuse to store policy, each a sentence; [] when it would not. A
    policy that keeps nothing is refused unless allow_prune_all."""
    refused = _REFUSED & ~(Problem.KEEPS_NOTHING if allow_prune_all else Problem(0))
    return _sentences(policy, policy_check(policy) & refused)


def _refuse(policy: Policy, found: Problem, given: Iterable[str] = ()) -> None:
    """PolicyError for the problems of policy other than keeping nothing; then PruneAllError
    for that one."""
    listed = list(given)
    plain = found & ~Problem.KEEPS_NOTHING
    if plain:
        raise PolicyError(_sentences(policy, plain, listed), plain)
    if found & Problem.KEEPS_NOTHING:
        raise PruneAllError([describe_problem(policy, Problem.KEEPS_NOTHING, listed)],
                            Problem.KEEPS_NOTHING,
                            "nothing is stored: check the policy, or pass allow_prune_all=True")


def check_policy(policy: Policy, allow_prune_all: bool = False, lenient: bool = False) -> Policy:
    """policy, or PolicyError with every problem that policy_problems finds (PruneAllError when
    the only one is that it keeps nothing). lenient checks only that: it takes any type and
    count, as the library and the tool's --lenient do."""
    found = policy_check(policy) & (Problem.KEEPS_NOTHING if lenient else _REFUSED)
    if allow_prune_all:
        found &= ~Problem.KEEPS_NOTHING
    _refuse(policy, found)
    return policy


def _switched(policy_type: Optional[int], periodic: Optional[bool],
              recent: Optional[bool]) -> int:
    """The type that policy_type and the switches make: the bits of policy_type and of each
    switch set True, as --policy-type and --periodic or --recent add up. A switch set False
    beside a policy_type that holds its rule says two things: PolicyError."""
    kind = 0 if policy_type is None else int(policy_type)
    for switch, bit, word in ((periodic, PolicyType.PERIODIC, "periodic"),
                              (recent, PolicyType.RECENT, "recent")):
        if switch:
            kind |= bit
        elif switch is not None and kind & bit:
            raise PolicyError([f"policy_type {kind} holds the {word} rule (0x{int(bit):x}), "
                               f"which {word}=False turns off: give one of them"])
    return kind


def compose_policy(policy_type: Optional[int] = None, periodic: Optional[bool] = None,
                   recent: Optional[bool] = None, allow_prune_all: bool = False,
                   **counts: int) -> Policy:
    """A checked Policy from rule switches and keep counts, as the tool's rule options make one
    (omitted counts are 0). With policy_type or a switch given, the type is policy_type with
    the bits of the switches set True added, as the tool's --policy-type, --periodic and
    --recent add up; with neither, each count given (0 included) turns its own rule on. Raises
    PolicyError when nothing is given (that is no policy: policy_type=0 turns retention off),
    for a type bit of no rule and a count given whose rule is off, PruneAllError for rules
    that keep nothing (unless allow_prune_all)."""
    unknown = sorted(set(counts) - set(COUNT_NAMES))
    if unknown:
        raise TypeError(f"unknown count {unknown[0]!r}; the counts are {', '.join(COUNT_NAMES)}")
    if policy_type is None and periodic is None and recent is None and not counts:
        raise PolicyError([f"no rule is given: give policy_type, periodic, recent or a count "
                           f"({', '.join(COUNT_NAMES)}); policy_type=0 turns retention off"])
    values: Dict[str, int] = {keep: counts.get(keep, 0) for keep in COUNT_NAMES}
    if policy_type is not None or periodic is not None or recent is not None:
        kind = _switched(policy_type, periodic, recent)
    else:
        kind = 0
        for keep in counts:
            kind |= _RULE_OF[keep]
    policy = Policy(policy_type=int(kind), **values)
    found = policy_check(policy, counts) & _REFUSED
    if allow_prune_all:
        found &= ~Problem.KEEPS_NOTHING
    _refuse(policy, found, counts)
    return policy
