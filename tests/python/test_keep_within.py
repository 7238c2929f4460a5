"""keep_within of plan and run: the README's worked example held to the rule as other backup
tools state it (every snapshot younger than the duration before the newest one is kept, and
the other rules decide the rest), random cases against DRAVRETENTIONPlanTargetsWithin called
through ctypes, and the values refused."""

import ctypes
import datetime
import pathlib
import random

import pytest

import dravretention as dr
from dravretention import Policy, PolicyType, Reason, Target

from test_plan import CPolicy, CTarget, C, random_case

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "within-targets.txt"
TWO_DAYS = 2 * 86400

C.DRAVRETENTIONPlanTargetsWithin.argtypes = [
    ctypes.POINTER(CPolicy), ctypes.c_char_p, ctypes.c_int32, ctypes.c_uint64,
    ctypes.POINTER(CTarget), ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]


def example_targets():
    targets = []
    for line in EXAMPLE.read_text().splitlines():
        if line and not line.startswith("#"):
            name, when = line.split()
            stamp = datetime.datetime.fromisoformat(when.replace("Z", "+00:00"))
            targets.append(Target(name, int(stamp.timestamp())))
    return targets


def test_the_worked_example_keeps_the_last_two_days_and_the_daily_ones():
    targets = example_targets()
    daily = Policy(policy_type=PolicyType.PERIODIC, keep_daily=3)
    without = dr.plan(daily, targets, zone="UTC0")
    with_rule = dr.plan(daily, targets, zone="UTC0", keep_within=TWO_DAYS)

    # The rule as stated: younger than two days before the newest target (not before now, so
    # the example, years old, keeps them), whatever the daily rule says; the rest as before.
    newest = max(t.time for t in targets)
    within = [newest - t.time < TWO_DAYS for t in targets]
    assert [bool(r & Reason.WITHIN) for r in with_rule] == within
    assert [r & ~Reason.WITHIN for r in with_rule] == without
    assert [t.id for t, r in zip(targets, with_rule) if r] == [
        "snap-20240607T0000Z", "snap-20240608T0000Z", "snap-20240608T1200Z",
        "snap-20240609T0000Z", "snap-20240609T1200Z", "snap-20240610T0000Z"]
    # 8 June 00:00 is exactly two days old: kept for its day, not for the duration.
    assert with_rule[14] == Reason.DAILY

    dr.set_policy("tank", "home", daily)
    dr.set_timezone("tank", "home", "UTC0")
    pruned = [t.id for t, r in zip(targets, with_rule) if not r]
    assert dr.run("tank", "home", targets, keep_within=TWO_DAYS) == pruned
    assert dr.run("tank", "home", targets,
                  keep_within=datetime.timedelta(days=2)) == pruned
    assert len(dr.run("tank", "home", targets)) == len(pruned) + 2

    # A policy that keeps nothing is refused also when the duration spares the last two days.
    dr.set_policy("tank", "home", Policy(policy_type=2), lenient=True, allow_prune_all=True)
    with pytest.raises(dr.PruneAllError, match="but those within the keep-within duration"):
        dr.run("tank", "home", targets, keep_within=TWO_DAYS)
    assert len(dr.run("tank", "home", targets, keep_within=TWO_DAYS,
                      allow_prune_all=True)) == 15


@pytest.mark.parametrize("seed", range(100))
def test_keep_within_agrees_with_the_c_plan(seed):
    policy, targets, zone, extra_drop = random_case(random.Random(seed))
    rng = random.Random(seed + 10_000)
    newest = max((t.time for t in targets), default=0)
    ages = [newest - t.time for t in targets] or [0]
    within = rng.choice([0, 1, 3600, 86400, rng.choice(ages), rng.choice(ages) + 1, 2**64 - 1])

    reasons = dr.plan(policy, targets, zone=zone, extra_drop=extra_drop, keep_within=within)
    record = CPolicy(policy.policy_type, policy.keep_hourly, policy.keep_daily,
                     policy.keep_weekly, policy.keep_monthly, policy.keep_yearly,
                     policy.keep_last)
    array = (CTarget * max(len(targets), 1))()
    for slot, t in zip(array, targets):
        slot.id, slot.time = t.id.encode(), t.time
        slot.user_lock, slot.app_lock = int(t.user_lock), int(t.app_lock)
    words = (ctypes.c_uint32 * max(len(targets), 1))()
    assert C.DRAVRETENTIONPlanTargetsWithin(record, None if zone is None else zone.encode(),
                                            extra_drop, within, array, len(targets), words) == 0
    assert [int(r) for r in reasons] == words[:len(targets)]

    dr.set_policy("tank", "home", policy, lenient=True, allow_prune_all=True)
    if zone is not None:
        dr.set_timezone("tank", "home", zone)
    by_time = sorted(range(len(targets)), key=lambda i: targets[i].time)
    assert dr.run("tank", "home", targets, extra_drop=extra_drop, keep_within=within,
                  allow_prune_all=True) == [targets[i].id for i in by_time if not reasons[i]]


@pytest.mark.parametrize("value, error", [
    (-1, ValueError), (2**64, ValueError), (datetime.timedelta(seconds=-1), ValueError),
    (datetime.timedelta(milliseconds=1500), ValueError), (1.5, TypeError), ("2d", TypeError),
    (True, TypeError)])
def test_keep_within_refuses_what_is_no_whole_seconds(value, error):
    targets = [Target("a", 1000)]
    with pytest.raises(error, match="keep_within"):
        dr.plan(Policy(policy_type=PolicyType.RECENT, keep_last=1), targets, keep_within=value)
    with pytest.raises(error, match="keep_within"):
        dr.run("tank", "home", targets, keep_within=value)
