"""The checks that the command-line tool makes before it stores or plans a policy, for Python
front ends (the Ansible module among them). The library itself stores any value; these say
which values do not mean what they seem to.

- A policy type holds only the rule bits PERIODIC (0x1) and RECENT (0x4), or is 0 (off).
- A count takes effect only with its rule's bit: keep_hourly to keep_yearly with PERIODIC,
  keep_last with RECENT.
- Composing a policy from switches: a rule left unsaid is switched on by a count of its own.
"""

from __future__ import annotations

from typing import Dict, List, Optional

from .records import COUNT_FIELDS, Policy, PolicyType

RULE_BITS = PolicyType.PERIODIC | PolicyType.RECENT
# The counts that each rule reads.
RULE_COUNTS = {
    PolicyType.PERIODIC: ("keep_hourly", "keep_daily", "keep_weekly", "keep_monthly",
                          "keep_yearly"),
    PolicyType.RECENT: ("keep_last",),
}
RULE_WORDS = {PolicyType.PERIODIC: "periodic", PolicyType.RECENT: "recent"}
COUNT_NAMES = tuple(keep for keep, _ in COUNT_FIELDS)


class PolicyError(ValueError):
    """A policy that the checks refuse; problems lists every reason, each a sentence."""

    def __init__(self, problems: List[str]) -> None:
        self.problems = problems
        super().__init__("; ".join(problems))


def _type_text(policy_type: int) -> str:
    return f"{policy_type} (0x{policy_type & 0xFFFFFFFF:x})"


def policy_problems(policy: Policy) -> List[str]:
    """Why the tool would refuse policy; [] when it would not."""
    problems = []
    bits = policy.policy_type & 0xFFFFFFFF
    other = bits & ~int(RULE_BITS)
    if other:
        if bits & 0xF == 0:
            effect = "with no bit of 0xf set the library keeps every target"
        elif bits & RULE_BITS == 0:
            effect = "0x2 and 0x8 are no rules: the library keeps nothing but locked targets"
        else:
            effect = "the library ignores them"
        problems.append(f"policy type {_type_text(policy.policy_type)} has bits other than the "
                        f"periodic (0x1) and recent (0x4) rules: 0x{other:x}; {effect}")
    for rule, counts in RULE_COUNTS.items():
        if bits & rule:
            continue
        for keep in counts:
            value = getattr(policy, keep)
            if value:
                why = ("policy type 0 turns retention off" if bits == 0 else
                       f"policy type {_type_text(policy.policy_type)} has no "
                       f"{RULE_WORDS[rule]} rule")
                problems.append(f"{keep} {value} has no effect: {why}")
    return problems


def check_policy(policy: Policy) -> Policy:
    """policy, or PolicyError with every problem that policy_problems finds."""
    problems = policy_problems(policy)
    if problems:
        raise PolicyError(problems)
    return policy


def compose_policy(policy_type: Optional[int] = None, periodic: Optional[bool] = None,
                   recent: Optional[bool] = None, **counts: int) -> Policy:
    """A checked Policy from rule switches and keep counts (omitted counts are 0). With
    policy_type, the type is that number (the switches may not be given beside it); without
    it, a switch left None is on when one of its counts is above 0. Raises PolicyError."""
    unknown = sorted(set(counts) - set(COUNT_NAMES))
    if unknown:
        raise TypeError(f"unknown count {unknown[0]!r}; the counts are {', '.join(COUNT_NAMES)}")
    values: Dict[str, int] = {keep: counts.get(keep, 0) for keep in COUNT_NAMES}
    if policy_type is not None:
        if periodic is not None or recent is not None:
            raise PolicyError(["policy_type and the switches periodic and recent exclude "
                               "each other: give the type as a number or as switches"])
        kind = policy_type
    else:
        kind = 0
        for rule, switch in ((PolicyType.PERIODIC, periodic), (PolicyType.RECENT, recent)):
            if switch is None:
                switch = any(values[keep] for keep in RULE_COUNTS[rule])
            if switch:
                kind |= int(rule)
    return check_policy(Policy(policy_type=kind, **values))
