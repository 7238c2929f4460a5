"""The tool's policy checks on the Python side: what they refuse, in which words, and how
switches and counts compose a policy."""

import pytest

from dravretention import Policy, PolicyError, compose_policy, policy_problems, zone_problem


NO_EFFECT = "has no effect: policy type {} has no {} rule; turn the {} rule on, or leave {} at 0"
RULE_BITS = "the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off"


@pytest.mark.parametrize("policy, problems", [
    (Policy(policy_type=5, keep_daily=7, keep_last=3), []),
    (Policy(), []),
    (Policy(policy_type=1, keep_last=3),
     ["keep_last 3 " + NO_EFFECT.format(1, "recent", "recent", "keep_last")]),
    (Policy(policy_type=4, keep_daily=7, keep_yearly=1),
     ["keep_daily 7 " + NO_EFFECT.format(4, "periodic", "periodic", "keep_daily"),
      "keep_yearly 1 " + NO_EFFECT.format(4, "periodic", "periodic", "keep_yearly")]),
    (Policy(keep_daily=7), ["keep_daily 7 " + NO_EFFECT.format(0, "periodic", "periodic",
                                                               "keep_daily")]),
    (Policy(policy_type=2),
     ["policy type 2 holds 0x2, which is no rule: with no rule on, the library keeps only the "
      "locked targets and prunes all others; " + RULE_BITS]),
    (Policy(policy_type=0x18),
     ["policy type 24 holds 0x8 and 0x10, which are no rules: with no rule on, the library "
      "keeps only the locked targets and prunes all others; " + RULE_BITS]),
    (Policy(policy_type=0x10),
     ["policy type 16 holds 0x10, which is no rule: with no bit of 0xf set, the library keeps "
      "every target; " + RULE_BITS]),
    (Policy(policy_type=0x15),
     ["policy type 21 holds 0x10, which is no rule: the library ignores it; " + RULE_BITS]),
])
def test_policy_problems(policy, problems):
    assert policy_problems(policy) == problems


@pytest.mark.parametrize("given, policy_type", [
    ({"keep_daily": 7}, 1),
    ({"keep_last": 3}, 4),
    ({"keep_daily": 7, "keep_last": 3}, 5),
    ({}, 0),
    ({"periodic": True}, 1),
    ({"periodic": True, "keep_last": 2}, 5),
    ({"policy_type": 5, "keep_daily": 1}, 5),
])
def test_a_count_switches_its_rule_on_unless_told(given, policy_type):
    assert compose_policy(**given).policy_type == policy_type


@pytest.mark.parametrize("given, message", [
    ({"recent": False, "keep_last": 3}, "keep_last 3 has no effect: policy type 0 has no recent"),
    ({"policy_type": 4, "keep_daily": 7}, "keep_daily 7 has no effect: policy type 4 has no"),
    ({"policy_type": 9}, "policy type 9 holds 0x8, which is no rule: the library ignores it"),
    ({"policy_type": 1, "periodic": True}, "policy_type and the switches"),
])
def test_compose_refuses(given, message):
    with pytest.raises(PolicyError, match=message.replace("(", r"\(").replace(")", r"\)")):
        compose_policy(**given)


@pytest.mark.parametrize("zone, problem", [
    ("Europe/Berlin", None),
    ("", None),
    ("Europe/Pari",
     "a retention run cannot use the zone 'Europe/Pari': give a POSIX TZ rule string such as "
     "CET-1CEST,M3.5.0,M10.5.0/3, or the name of a zone file under /usr/share/zoneinfo such as "
     "Europe/Berlin"),
    ("U" * 80, f"the zone {'U' * 80!r} is 80 bytes long; a stored zone holds at most 79"),
])
def test_zone_problem(zone, problem):
    assert zone_problem(zone) == problem
