"""The tool's policy checks on the Python side, as the library's guards make them: what they
refuse, in which words, how switches and counts compose a policy, and where the binding applies
them itself (storing a policy or a zone, a run). Their agreement with the tool and the Ansible
module case by case is test_parity.py's."""

import datetime
import pathlib
import re

import pytest

import dravretention as dr
from dravretention import (Policy, PolicyError, PolicyType, Problem, PruneAllError, Target,
                           compose_policy, policy_problems, zone_problem)


RULE_BITS = "the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off"
PERIODIC_ZEROS = "policy type 1: hourly 0, daily 0, weekly 0, monthly 0 and yearly 0"


@pytest.mark.parametrize("policy, problems", [
    (Policy(policy_type=5, keep_daily=7, keep_last=3), []),
    (Policy(), []),
    (Policy(policy_type=1, keep_daily=1, keep_last=3),
     ["recently 3 has no effect: policy type 1 has no recent rule; turn the recent rule on, or "
      "set recently to 0"]),
    (Policy(policy_type=4, keep_daily=7, keep_yearly=1, keep_last=1),
     ["daily 7 and yearly 1 have no effect: policy type 4 has no periodic rule; turn the "
      "periodic rule on, or set daily and yearly to 0"]),
    (Policy(keep_daily=7), ["daily 7 has no effect: policy type 0 has no periodic rule; turn "
                            "the periodic rule on, or set daily to 0"]),
    (Policy(policy_type=2),
     ["policy type 2 holds 0x2, which is no rule: with no rule on, the library keeps only the "
      "locked targets and prunes all others; " + RULE_BITS,
      "no rule is on (policy type 2), so a run keeps only the locked targets and prunes all "
      "others"]),
    (Policy(policy_type=0x10),
     ["policy type 16 holds 0x10, which is no rule: with no bit of 0xf set, the library keeps "
      "every target; " + RULE_BITS]),
    (Policy(policy_type=0x15, keep_daily=1),
     ["policy type 21 holds 0x10, which is no rule: the library ignores it; " + RULE_BITS]),
    (Policy(policy_type=1),
     [f"the rules keep nothing ({PERIODIC_ZEROS}), so a run keeps only the newest hour's "
      "targets and the locked ones and prunes all others"]),
])
def test_policy_problems(policy, problems):
    assert policy_problems(policy) == problems
    assert policy_problems(policy, allow_prune_all=True) == \
        [p for p in problems if "keep nothing" not in p and "no rule is on" not in p]


@pytest.mark.parametrize("given, policy_type", [
    ({"keep_daily": 7}, 1),
    ({"keep_last": 3}, 4),
    ({"keep_daily": 7, "keep_last": 3}, 5),
    ({"keep_daily": 7, "keep_last": 0}, 5),
    ({"periodic": True, "keep_hourly": 2}, 1),
    ({"periodic": True, "recent": True, "keep_last": 2, "keep_daily": 1}, 5),
    ({"policy_type": 5, "keep_daily": 1}, 5),
    ({"policy_type": 0}, 0),
    # A switch beside the type adds its rule, as --periodic beside --policy-type does.
    ({"policy_type": 4, "periodic": True, "keep_daily": 3, "keep_last": 2}, 5),
    ({"policy_type": 1, "periodic": True, "keep_daily": 1}, 1),
    ({"policy_type": 4, "periodic": False, "keep_last": 1}, 4),
])
def test_a_count_switches_its_rule_on_unless_told(given, policy_type):
    assert compose_policy(**given).policy_type == policy_type


@pytest.mark.parametrize("given, error, message", [
    # A type given, by number or switch: a count of a rule that is off is refused, also 0.
    ({"recent": False, "keep_last": 3}, PolicyError,
     "recently 3 has no effect: policy type 0 has no recent rule"),
    ({"recent": True, "keep_daily": 7}, PolicyError,
     "daily 7 has no effect: policy type 4 has no periodic rule"),
    ({"periodic": True, "keep_daily": 1, "keep_last": 0}, PolicyError,
     "recently 0 has no effect: policy type 1 has no recent rule; turn the recent rule on, or "
     "leave recently out"),
    ({"policy_type": 4, "keep_daily": 7}, PolicyError, "daily 7 has no effect: policy type 4"),
    ({"policy_type": 9}, PolicyError,
     "policy type 9 holds 0x8, which is no rule: the library ignores it"),
    ({"policy_type": 5, "recent": False, "keep_daily": 1, "keep_last": 1}, PolicyError,
     "policy_type 5 holds the recent rule (0x4), which recent=False turns off: give one of "
     "them"),
    # Nothing given is no policy, not retention off.
    ({}, PolicyError, "no rule is given: give policy_type, periodic, recent or a count"),
    ({"allow_prune_all": True}, PolicyError, "no rule is given"),
    # Rules that keep nothing: a count of 0 turns its rule on as the tool's option does.
    ({"keep_daily": 0}, PruneAllError, f"the rules keep nothing ({PERIODIC_ZEROS})"),
    ({"periodic": True}, PruneAllError, f"the rules keep nothing ({PERIODIC_ZEROS})"),
    ({"policy_type": 2}, PolicyError, "policy type 2 holds 0x2"),
])
def test_compose_refuses(given, error, message):
    with pytest.raises(error) as caught:
        compose_policy(**given)
    assert type(caught.value) is error
    assert str(caught.value).startswith(message)


def test_prune_all_policies_are_stored_only_when_allowed():
    with pytest.raises(PruneAllError) as caught:
        compose_policy(keep_last=0)
    assert caught.value.problem == Problem.KEEPS_NOTHING
    assert str(caught.value) == (
        "the rules keep nothing (policy type 4: recently 0), so a run keeps only the locked "
        "targets and prunes all others; nothing is stored: check the policy, or pass "
        "allow_prune_all=True")
    assert compose_policy(keep_last=0, allow_prune_all=True) == Policy(policy_type=4)
    for policy in (Policy(policy_type=4), Policy(policy_type=2)):
        with pytest.raises(PruneAllError):
            dr.set_policy("tank", "home", policy, lenient=True)
    with pytest.raises(PolicyError) as type_error:
        dr.set_policy("tank", "home", Policy(policy_type=2), allow_prune_all=True)
    assert type_error.value.problem == Problem.TYPE_BITS
    with pytest.raises(PolicyError, match="daily 7 has no effect: policy type 0"):
        dr.set_policy("tank", "home", Policy(keep_daily=7))
    assert dr.get_policy("tank", "home") is dr.NOT_CONFIGURED
    dr.set_policy("tank", "home", Policy(policy_type=4), allow_prune_all=True)
    assert dr.get_policy("tank", "home") == Policy(policy_type=4)


def half_hourly(count=1440):
    return [Target(f"s{i}", 1700000000 + i * 1800) for i in range(count)]


def test_runs_that_prune_all_return_nothing_unless_allowed():
    dr.set_policy("tank", "periodic", Policy(policy_type=1), allow_prune_all=True)
    dr.set_policy("tank", "two", Policy(policy_type=2), lenient=True, allow_prune_all=True)
    targets = half_hourly()
    with pytest.raises(PruneAllError) as caught:
        dr.run("tank", "periodic", targets)
    assert caught.value.problem == Problem.PRUNES_ALL | Problem.KEEPS_NOTHING
    assert str(caught.value) == (
        "the policy prunes every unlocked target but the newest hour's (1438 of 1440 targets): "
        f"the rules keep no unlocked target beyond the newest hour ({PERIODIC_ZEROS}); nothing "
        "is returned: check the policy, or pass allow_prune_all=True")
    assert len(dr.run("tank", "periodic", targets, allow_prune_all=True)) == 1438
    with pytest.raises(PruneAllError, match="the policy prunes every unlocked target \\(50 of 50"):
        dr.run("tank", "two", half_hourly(50))
    # A run that keeps something beyond the newest hour goes through.
    dr.set_policy("tank", "daily", Policy(policy_type=1, keep_daily=3))
    dr.set_timezone("tank", "daily", "UTC0")
    assert len(dr.run("tank", "daily", targets)) == 1440 - 3 - 2


def test_runs_refuse_two_targets_of_one_id():
    dr.set_policy("tank", "home", Policy(policy_type=4, keep_last=1))
    with pytest.raises(ValueError) as caught:
        dr.run("tank", "home", [Target("a", 1), Target("b", 2), Target("a", 3)])
    assert str(caught.value) == ("targets[2]: the id 'a' is listed twice, first at targets[0]; "
                                 "each id names one target")


@pytest.mark.parametrize("zone, problem", [
    ("Europe/Berlin", None),
    ("", None),
    ("Europe/Pari",
     "a retention run cannot use the zone \"Europe/Pari\": there is no zone Europe/Pari under "
     "/usr/share/zoneinfo: did you mean Europe/Paris?"),
    ("U" * 80, "a retention run cannot use a zone of 80 bytes: a zone has at most 79"),
])
def test_zone_problem(zone, problem):
    assert zone_problem(zone) == problem


def test_zones_a_run_cannot_use_are_not_stored():
    with pytest.raises(ValueError) as caught:
        dr.set_timezone("tank", "home", "Europe/paris")
    assert str(caught.value) == zone_problem("Europe/paris")
    assert "did you mean Europe/Paris?" in str(caught.value)
    assert dr.get_timezone("tank", "home") is dr.NOT_CONFIGURED
    dr.set_timezone("tank", "home", "Europe/paris", lenient=True)
    assert dr.get_timezone("tank", "home") == "Europe/paris"


def test_version_types_and_times_as_front_ends_use_them():
    top = pathlib.Path(__file__).resolve().parents[2]
    assert dr.__version__ == re.search(r"^project\(dravretention VERSION ([0-9.]+)",
                                       (top / "CMakeLists.txt").read_text(), re.M).group(1)
    assert repr(Policy(policy_type=5, keep_daily=7)) == (
        "Policy(policy_type=PolicyType.PERIODIC|PolicyType.RECENT, keep_hourly=0, keep_daily=7, "
        "keep_weekly=0, keep_monthly=0, keep_yearly=0, keep_last=0)")
    for policy_type, words in [(0, "0"), (1, "PolicyType.PERIODIC"), (4, "PolicyType.RECENT"),
                               (3, "PolicyType.PERIODIC|0x2"), (16, "0x10"), (-1, "-1")]:
        policy = Policy(policy_type=policy_type)
        assert repr(policy).startswith(f"Policy(policy_type={words}, ")
        assert eval(repr(policy), {"Policy": Policy, "PolicyType": PolicyType}) == policy
        # The attribute itself is the flags, and stays the int it was: stray bits, a negative
        # type, its hash and its text in messages.
        assert isinstance(policy.policy_type, PolicyType)
        assert policy.policy_type == policy_type and int(policy.policy_type) == policy_type
        assert hash(policy) == hash(Policy(policy_type=int(policy_type)))
        assert f"{policy.policy_type}" == str(policy_type)
    assert "PERIODIC" in repr(Policy(policy_type=5).policy_type) and \
        "RECENT" in repr(Policy(policy_type=5).policy_type)
    dr.set_policy("tank", "home", Policy(policy_type=0x13, keep_daily=1), lenient=True)
    stored = dr.get_policy("tank", "home").policy_type
    assert stored & PolicyType.PERIODIC and stored == 0x13 and "PERIODIC" in repr(stored)
    assert compose_policy(keep_last=2).policy_type is PolicyType.RECENT
    berlin = datetime.timezone(datetime.timedelta(hours=2))
    assert Target("a", datetime.datetime(2024, 3, 1, 2, tzinfo=datetime.timezone.utc)) == \
        Target("a", 1709258400)
    assert Target("a", datetime.datetime(2024, 3, 1, 4, tzinfo=berlin)).time == 1709258400
    with pytest.raises(ValueError, match="has no timezone"):
        Target("a", datetime.datetime(2024, 3, 1))
    with pytest.raises(ValueError, match="a fraction of a second is not taken"):
        Target("a", datetime.datetime(2024, 3, 1, microsecond=5, tzinfo=datetime.timezone.utc))
    with pytest.raises(ValueError, match="must be from 0"):
        Target("a", datetime.datetime(1969, 12, 31, tzinfo=datetime.timezone.utc))
