"""The plan and the run from Python against DRAVRETENTIONPlanTargets called through ctypes, a
second, independent way into the C interface: random policies, targets, zones and extra drops."""

import ctypes
import multiprocessing
import os
import random
import threading
import time

import pytest

import dravretention as dr
from dravretention import Policy, Reason, Target

COUNT_FIELDS = ["hourlyRetainNum", "dailyRetainNum", "weeklyRetainNum", "monthlyRetainNum",
                "yearlyRetainNum", "recentlyRetainNum"]
ZONES = [None, "", "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "America/New_York", "<+0330>-3:30",
         "XST3XDT,M3.2.0,M11.1.0/0:30"]


class CPolicy(ctypes.Structure):
    _fields_ = [("policyType", ctypes.c_int32)] + [(f, ctypes.c_uint32) for f in COUNT_FIELDS]


class CTarget(ctypes.Structure):
    _fields_ = [("id", ctypes.c_char * 256), ("time", ctypes.c_uint64),
                ("user_lock", ctypes.c_int32), ("app_lock", ctypes.c_int32),
                ("caller_data", ctypes.c_uint64)]


# The library that the binding has loaded (dlopen finds it by its SONAME).
C = ctypes.CDLL("libdravretention.so.1")
C.DRAVRETENTIONPlanTargets.argtypes = [ctypes.POINTER(CPolicy), ctypes.c_char_p, ctypes.c_int32,
                                       ctypes.POINTER(CTarget), ctypes.c_uint32,
                                       ctypes.POINTER(ctypes.c_uint32)]


def c_plan(policy, targets, zone, extra_drop):
    record = CPolicy(policy.policy_type, policy.keep_hourly, policy.keep_daily,
                     policy.keep_weekly, policy.keep_monthly, policy.keep_yearly,
                     policy.keep_last)
    array = (CTarget * max(len(targets), 1))()
    for slot, t in zip(array, targets):
        slot.id, slot.time = t.id.encode(), t.time
        slot.user_lock, slot.app_lock = int(t.user_lock), int(t.app_lock)
    words = (ctypes.c_uint32 * max(len(targets), 1))()
    zone_arg = None if zone is None else zone.encode()
    assert C.DRAVRETENTIONPlanTargets(record, zone_arg, extra_drop, array, len(targets),
                                      words) == 0
    return [words[i] for i in range(len(targets))]


def random_case(rng):
    policy = Policy(policy_type=rng.choice([0, 1, 4, 5, 5, 5, 2, 8, 16, 0x15]),
                    keep_hourly=rng.randint(0, 6), keep_daily=rng.randint(0, 6),
                    keep_weekly=rng.randint(0, 4), keep_monthly=rng.randint(0, 4),
                    keep_yearly=rng.randint(0, 2), keep_last=rng.randint(0, 6))
    span = rng.choice([7200, 86400 * 3, 86400 * 60, 86400 * 800])
    start = rng.randint(0, 2**31 - 1 - span)
    times = [start + rng.randint(0, span) for _ in range(rng.randint(0, 50))]
    times += rng.sample(times, min(len(times), 3))  # equal times keep their order
    targets = [Target(f"snap-{i:03d}", t, user_lock=rng.random() < 0.1,
                      app_lock=rng.random() < 0.05) for i, t in enumerate(times)]
    return policy, targets, rng.choice(ZONES), rng.choice([0, 0, 0, 1, 3, -1])


@pytest.mark.parametrize("seed", range(300))
def test_plan_and_run_agree_with_the_c_plan(seed):
    policy, targets, zone, extra_drop = random_case(random.Random(seed))
    reasons = dr.plan(policy, targets, zone=zone, extra_drop=extra_drop)
    assert [int(r) for r in reasons] == c_plan(policy, targets, zone, extra_drop)
    assert all(isinstance(r, Reason) for r in reasons)

    dr.set_policy("tank", "home", policy, lenient=True, allow_prune_all=True)
    if zone is not None:
        dr.set_timezone("tank", "home", zone)
    by_time = sorted(range(len(targets)), key=lambda i: targets[i].time)  # stable
    pruned = [targets[i].id for i in by_time if not reasons[i]]
    assert dr.run("tank", "home", targets, extra_drop=extra_drop, allow_prune_all=True) == pruned


def test_plan_of_nothing_and_of_a_pair_that_is_not_configured():
    assert dr.plan(Policy(policy_type=1, keep_daily=1), []) == []
    assert dr.run("tank", "none", [Target("a", 0)]) == []


def test_plan_reasons_of_a_small_day():
    hour = 3600
    targets = [Target(f"t{h}", 1709251200 + h * hour, user_lock=h == 2) for h in range(6)]
    policy = Policy(policy_type=5, keep_hourly=2, keep_last=1)
    assert dr.plan(policy, targets, zone="UTC0") == [
        Reason(0), Reason(0), Reason.LOCKED, Reason.HOURLY, Reason.HOURLY,
        Reason.RECENT | Reason.NEWEST_HOUR]  # the hours start before the newest one
    assert dr.plan(Policy(), targets) == [Reason.ALL] * 6


@pytest.mark.parametrize("call, code", [
    (lambda: dr.plan(Policy(policy_type=1), [Target("a", 0)], zone="Nowhere/Atlantis"),
     dr.CORE_ERR_BAD_ARGUMENT),
    (lambda: dr.plan(Policy(policy_type=1), [Target("a", 2**31)]), dr.CORE_ERR_BAD_ARGUMENT),
])
def test_plan_failures_raise_with_the_code(call, code):
    with pytest.raises(dr.Error) as caught:
        call()
    assert caught.value.code == code


def test_a_run_in_a_stored_zone_it_cannot_use_fails_naming_it():
    dr.set_policy("tank", "home", Policy(policy_type=1, keep_daily=1))
    dr.set_timezone("tank", "home", "Europe/paris", lenient=True)
    with pytest.raises(dr.Error) as caught:
        dr.run("tank", "home", [Target("a", 0)])
    assert caught.value.code == dr.CORE_ERR_BAD_ARGUMENT
    assert str(caught.value) == (
        "run('tank', 'home') failed: CORE_ERR_BAD_ARGUMENT: bad argument; a retention run "
        "cannot use the stored zone \"Europe/paris\": there is no zone Europe/paris under "
        "/usr/share/zoneinfo: did you mean Europe/Paris?; store one it can use with "
        "set_timezone('tank', 'home', ZONE)")


@pytest.mark.parametrize("zone", ["UTC0", "Nowhere/Atlantis", ""])
def test_check_timezone(zone):
    assert dr.check_timezone(zone) is (zone != "Nowhere/Atlantis")


def test_threads_plan_at_once_with_the_results_of_one():
    rng = random.Random(7)
    cases = [random_case(rng) for _ in range(16)]
    cases = [(p, t, ZONES[i % len(ZONES)], e) for i, (p, t, _, e) in enumerate(cases)]
    expected = [dr.plan(p, t, zone=z, extra_drop=e) for p, t, z, e in cases]
    failures = []

    def planner(offset):
        for round_ in range(40):
            i = (offset + round_) % len(cases)
            p, t, z, e = cases[i]
            if dr.plan(p, t, zone=z, extra_drop=e) != expected[i]:
                failures.append((offset, i))

    threads = [threading.Thread(target=planner, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def test_plans_in_their_own_zones_beside_threads_that_switch_tz():
    """Plans in zones of their own read no process-wide state: neither a run of this module
    (which switches TZ) nor a thread that sets TZ and converts local time changes them."""
    rng = random.Random(11)
    zones = [z for z in ZONES if z]
    cases = [(p, t, zones[i % len(zones)], e)
             for i, (p, t, _, e) in enumerate(random_case(rng) for _ in range(16))]
    expected = [dr.plan(p, t, zone=z, extra_drop=e) for p, t, z, e in cases]
    dr.set_policy("tank", "home", Policy(policy_type=5, keep_daily=2, keep_last=1))
    dr.set_timezone("tank", "home", "XST3XDT,M3.2.0,M11.1.0/0:30")
    stop = threading.Event()
    failures = []

    def planner(offset):
        for round_ in range(60):
            i = (offset + round_) % len(cases)
            p, t, z, e = cases[i]
            if dr.plan(p, t, zone=z, extra_drop=e) != expected[i]:
                failures.append((offset, i))

    def switcher():
        while not stop.is_set():
            for zone in ("UTC0", "<-14>14", "America/New_York"):
                os.environ["TZ"] = zone
                time.tzset()
                time.localtime(1700000000)

    def runner():
        while not stop.is_set():
            dr.run("tank", "home", cases[0][1])

    helpers = [threading.Thread(target=switcher), threading.Thread(target=runner)]
    planners = [threading.Thread(target=planner, args=(k,)) for k in range(8)]
    saved = os.environ.get("TZ")
    for thread in helpers + planners:
        thread.start()
    for thread in planners:
        thread.join()
    stop.set()
    for thread in helpers:
        thread.join()
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()
    assert failures == []


def test_plans_in_the_callers_zone_beside_runs_in_other_threads():
    """A plan in the caller's zone decides in that zone alone while runs (the pair's store
    reads and the plan in its stored zone, or in the caller's where none is stored) go on in
    other threads, beside a thread that sets TZ to their zones; each run decides as it does
    alone."""
    policy = Policy(policy_type=5, keep_hourly=3, keep_daily=4, keep_last=1)
    targets = [Target(f"t{i:03d}", 1709251200 + i * 3600 + 1800) for i in range(24 * 6)]
    zones = {"east": "<-14>14", "west": "<+12>12", "none": None}
    for name, zone in zones.items():
        dr.set_policy("tank", name, policy)
        if zone:
            dr.set_timezone("tank", name, zone)
    callers = dr.plan(policy, targets)
    runs = {name: [t.id for t, r in zip(targets, dr.plan(policy, targets, zone=zone)) if not r]
            for name, zone in zones.items()}
    # A plan that took a run's zone would show: the zones 26 hours apart place the days apart.
    assert runs["east"] != runs["west"]
    stop = threading.Event()
    failures = []

    def planner(k):
        for round_ in range(150):
            if dr.plan(policy, targets) != callers:
                failures.append(("plan", k, round_))

    def runner(name):
        while not stop.is_set():
            if dr.run("tank", name, targets) != runs[name]:
                failures.append(("run", name))

    def switcher():
        while not stop.is_set():
            for zone in ("<-14>14", "<+12>12"):
                os.environ["TZ"] = zone
                time.tzset()

    helpers = [threading.Thread(target=runner, args=(name,)) for name in zones for _ in range(2)]
    helpers.append(threading.Thread(target=switcher))
    planners = [threading.Thread(target=planner, args=(k,)) for k in range(6)]
    saved = os.environ.get("TZ")
    for thread in helpers + planners:
        thread.start()
    for thread in planners:
        thread.join()
    stop.set()
    for thread in helpers:
        thread.join()
    if saved is None:
        os.environ.pop("TZ", None)
    else:
        os.environ["TZ"] = saved
    time.tzset()
    assert failures == []


def _hold_policy_lock(prefix, name, held, released, seconds):
    with dr.policy_lock(prefix, name, exclusive=True):
        held.set()
        time.sleep(seconds)
        released.set()  # before the lock goes: whoever waited for it sees this set


def test_a_run_waiting_for_its_pair_holds_up_no_run_of_another_pair_and_no_plan():
    """While a run of pair a waits for a's policy lock, which another process holds for a few
    seconds, a run of the free pair b and a plan in the caller's zone are done, before the
    holder lets go."""
    policy = Policy(policy_type=5, keep_daily=2, keep_last=1)
    for name in ("a", "b"):
        dr.set_policy("tank", name, policy)
    targets = [Target(f"t{i:02d}", 1709251200 + i * 7200) for i in range(36)]
    reasons = dr.plan(policy, targets)
    pruned = [t.id for t, r in zip(targets, reasons) if not r]
    context = multiprocessing.get_context("fork")
    held, released = context.Event(), context.Event()
    holder = context.Process(target=_hold_policy_lock, args=("tank", "a", held, released, 4))
    holder.start()
    waited = []
    try:
        assert held.wait(10)
        waiting = threading.Thread(target=lambda: waited.append(dr.run("tank", "a", targets)))
        waiting.start()
        time.sleep(0.2)  # the run of a waits for the lock now
        assert dr.run("tank", "b", targets) == pruned
        assert dr.plan(policy, targets) == reasons
        assert not released.is_set(), "a run or a plan waited behind the run of another pair"
        waiting.join(20)
    finally:
        holder.join(20)
    assert waited == [pruned]
