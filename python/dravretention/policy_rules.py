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


def _word_list(words: List[str]) -> str:
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else words[0]


def policy_type_problem(policy_type: int) -> Optional[str]:
    """What is wrong with a policy type that holds bits of no rule, in the tool's words, and
    what the library does with it; None for 0 and the types made of the two rule bits."""
    bits = policy_type & 0xFFFFFFFF
    stray = [f"0x{1 << i:x}" for i in range(32) if bits & ~int(RULE_BITS) & (1 << i)]
    if not stray:
        return None
    if bits & RULE_BITS:
        effect = "the library ignores it" if len(stray) == 1 else "the library ignores them"
    elif bits & 0xF:
        effect = "with no rule on, the library keeps only the locked targets and prunes all others"
    else:
        effect = "with no bit of 0xf set, the library keeps every target"
    return (f"policy type {policy_type} holds {_word_list(stray)}, "
            f"{'which is no rule' if len(stray) == 1 else 'which are no rules'}: {effect}; the "
            "rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off")


def policy_problems(policy: Policy) -> List[str]:
    """Why the tool would refuse policy; [] when it would not."""
    problem = policy_type_problem(policy.policy_type)
    problems = [problem] if problem else []
    for rule, counts in RULE_COUNTS.items():
        if policy.policy_type & rule:
            continue
        word = RULE_WORDS[rule]
        for keep in counts:
            value = getattr(policy, keep)
            if value:
                problems.append(f"{keep} {value} has no effect: policy type "
                                f"{policy.policy_type} has no {word} rule; turn the {word} rule "
                                f"on, or leave {keep} at 0")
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
