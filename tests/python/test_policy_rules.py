"""The tool's policy checks on the Python side: what they refuse, in which words, and how
switches and counts compose a policy."""

import pytest

from dravretention import Policy, PolicyError, compose_policy, policy_problems, zone_problem


@pytest.mark.parametrize("policy, problems", [
    (Policy(policy_type=5, keep_daily=7, keep_last=3), []),
    (Policy(), []),
    (Policy(policy_type=1, keep_last=3),
     ["keep_last 3 has no effect: policy type 1 (0x1) has no recent rule"]),
    (Policy(policy_type=4, keep_daily=7, keep_yearly=1),
     ["keep_daily 7 has no effect: policy type 4 (0x4) has no periodic rule",
      "keep_yearly 1 has no effect: policy type 4 (0x4) has no periodic rule"]),
    (Policy(keep_daily=7), ["keep_daily 7 has no effect: policy type 0 turns retention off"]),
    (Policy(policy_type=2),
     ["policy type 2 (0x2) has bits other than the periodic (0x1) and recent (0x4) rules: "
      "0x2; 0x2 and 0x8 are no rules: the library keeps nothing but locked targets"]),
    (Policy(policy_type=0x10),
     ["policy type 16 (0x10) has bits other than the periodic (0x1) and recent (0x4) rules: "
      "0x10; with no bit of 0xf set the library keeps every target"]),
    (Policy(policy_type=-1, keep_daily=1),
     ["policy type -1 (0xffffffff) has bits other than the periodic (0x1) and recent (0x4) "
      "rules: 0xfffffffa; the library ignores them"]),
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
    ({"recent": False, "keep_last": 3}, "keep_last 3 has no effect: policy type 0 turns"),
    ({"policy_type": 4, "keep_daily": 7}, "keep_daily 7 has no effect: policy type 4 (0x4)"),
    ({"policy_type": 9}, "bits other than the periodic (0x1) and recent (0x4) rules: 0x8"),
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
