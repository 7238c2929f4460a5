"""The store calls: records round trip, "not configured" as a value, failures as exceptions
with the library's code and name or errno, the pair's locks, and the GIL released while a call
waits."""

import errno
import multiprocessing
import os
import pickle
import subprocess
import sys
import threading
import time

import pytest

import dravretention as dr
from dravretention import NOT_CONFIGURED, Policy

FULL = Policy(policy_type=5, keep_hourly=24, keep_daily=7, keep_weekly=4, keep_monthly=12,
              keep_yearly=2, keep_last=10)


@pytest.mark.parametrize("policy", [
    FULL,
    Policy(),
    Policy(policy_type=-1, keep_hourly=2**32 - 1, keep_last=2**32 - 1),
    Policy(policy_type=2**31 - 1, keep_daily=1),
])
def test_policy_round_trip(policy):
    dr.set_policy("tank", "home", policy, lenient=True, allow_prune_all=True)
    assert dr.get_policy("tank", "home") == policy
    assert dr.get_timezone("tank", "home") is NOT_CONFIGURED


def test_not_configured_is_a_false_value():
    for value in (dr.get_policy("tank", "none"), dr.get_timezone("tank", "none"),
                  dr.json_get_policy('{"prefix": "tank", "name": "none"}')):
        assert value is NOT_CONFIGURED
        assert not value
    assert (repr(NOT_CONFIGURED), str(NOT_CONFIGURED)) == ("dravretention.NOT_CONFIGURED",
                                                           "not configured")


@pytest.mark.parametrize("zone", ["CET-1CEST,M3.5.0,M10.5.0/3", "", "x" * 79])
def test_timezone_round_trip(zone):
    dr.set_timezone("tank", "home", zone, lenient=True)
    assert dr.get_timezone("tank", "home") == zone
    assert dr.get_policy("tank", "home") is NOT_CONFIGURED


def test_zone_too_long_to_read_back_is_refused_before_storing():
    for lenient in (False, True):
        with pytest.raises(ValueError, match="at most 79"):
            dr.set_timezone("tank", "home", "x" * 80, lenient=lenient)
    assert dr.get_timezone("tank", "home") is NOT_CONFIGURED


@pytest.mark.parametrize("call", [
    lambda: dr.get_policy("tank", ".."),
    lambda: dr.set_policy("a/b", "home", FULL),
    lambda: dr.get_timezone("", "home"),
    lambda: dr.set_timezone("tank", ".", "UTC0"),
    lambda: dr.json_set_policy('{"prefix": "..", "name": "x", "policyType": 1, "hourly": 0, '
                               '"daily": 1, "weekly": 0, "monthly": 0, "yearly": 0, '
                               '"recently": 0}'),
])
def test_refused_pair_raises_the_recorded_code_and_its_name(call):
    with pytest.raises(dr.Error) as caught:
        call()
    assert caught.value.code == dr.CORE_ERR_BAD_ARGUMENT
    assert caught.value.name == "CORE_ERR_BAD_ARGUMENT: bad argument"
    assert "CORE_ERR_BAD_ARGUMENT: bad argument" in str(caught.value)


def test_errno_alone_is_carried_when_no_code_is_recorded():
    # The library makes the store root but never its parent: hide the parent.
    subprocess.run(["mount", "-t", "tmpfs", "hide", "/usr/drav"], check=True)
    try:
        with pytest.raises(dr.Error) as caught:
            dr.set_policy("tank", "home", FULL)
    finally:
        subprocess.run(["umount", "/usr/drav"], check=True)
    assert (caught.value.code, caught.value.name, caught.value.errno) == (0, None, errno.ENOENT)
    assert str(caught.value) == ("set_policy('tank', 'home') failed: "
                                 "[Errno 2] No such file or directory")


def test_without_proc_the_error_says_to_mount_it():
    dr.set_policy("tank", "home", FULL)
    # The library reaches the records through /proc/self/fd: hide /proc from one process.
    code = ("import dravretention as dr\n"
            "try:\n"
            "    dr.get_policy('tank', 'home')\n"
            "except dr.Error as error:\n"
            "    print(error.code, error.errno, error)\n")
    out = subprocess.run(["unshare", "--mount", "sh", "-c",
                          'mount -t tmpfs none /proc && exec "$0" -c "$1"', sys.executable, code],
                         check=True, capture_output=True, text=True).stdout
    assert out == (f"{dr.CORE_ERR_IO} {errno.ENOSYS} get_policy('tank', 'home') failed: "
                   "CORE_ERR_IO: a system call failed; [Errno 38] Function not implemented; "
                   "/proc is not mounted, and the library reaches the store's and the locks' "
                   "files through /proc/self/fd: mount it (mount -t proc proc /proc)\n")


def test_a_caller_other_than_root_is_told_that_the_store_needs_root():
    code = ("import dravretention as dr\n"
            "for call in (lambda: dr.get_policy('tank', 'home'),\n"
            "             lambda: dr.set_policy('tank', 'other', dr.Policy(policy_type=1, keep_daily=1))):\n"
            "    try:\n"
            "        call()\n"
            "    except dr.Error as error:\n"
            "        print(error)\n")
    dr.set_policy("tank", "home", FULL)
    out = subprocess.run([sys.executable, "-c", code], user=65534, group=65534, check=True,
                         capture_output=True, text=True).stdout
    lines = out.splitlines()
    assert len(lines) == 2
    for line in lines:
        assert line.endswith("; the store and its locks need root: run the program as root")
    assert not os.path.exists("/usr/drav/etc/dravretention/tank/other")


def test_an_error_survives_pickling():
    with pytest.raises(dr.Error) as caught:
        dr.get_policy("tank", "..")
    copy = pickle.loads(pickle.dumps(caught.value))
    assert (str(copy), copy.code, copy.name) == (str(caught.value), caught.value.code,
                                                 caught.value.name)


def test_nul_in_an_argument_is_refused_before_the_call():
    with pytest.raises(ValueError, match="NUL"):
        dr.get_policy("tank", "ho\0me")
    with pytest.raises(TypeError):
        dr.get_policy("tank", b"home")


def test_rename_and_remove():
    dr.set_policy("tank", "home", FULL)
    dr.set_timezone("tank", "home", "UTC0")
    assert dr.rename("tank", "home", "house") is None
    assert dr.get_policy("tank", "home") is NOT_CONFIGURED
    assert (dr.get_policy("tank", "house"), dr.get_timezone("tank", "house")) == (FULL, "UTC0")
    assert dr.rename("tank", "home", "other") is NOT_CONFIGURED
    assert dr.remove("tank", "house") is None
    assert dr.get_policy("tank", "house") is NOT_CONFIGURED
    assert dr.remove("tank", "house") is NOT_CONFIGURED


DAMAGES = {
    "empty": lambda text: b"",
    "cut short": lambda text: text[:len(text) // 2],
    "edited by hand": lambda text: text.replace(b"=", b"=9", 1),
    "with CRLF line ends": lambda text: text.replace(b"\n", b"\r\n"),
    "garbage": lambda text: b"\x7fELF\x02\x01\x01\0\xff\xfe",
}


@pytest.mark.parametrize("record", ["policy", "timezone"])
@pytest.mark.parametrize("damage", DAMAGES.values(), ids=DAMAGES.keys())
def test_a_damaged_record_fails_its_reads_and_is_replaced_renamed_and_removed(record, damage):
    path = f"/usr/drav/etc/dravretention/tank/home/{record}"
    read = {"policy": dr.get_policy, "timezone": dr.get_timezone}[record]

    def store():
        dr.set_policy("tank", "home", FULL)
        dr.set_timezone("tank", "home", "UTC0")
        with open(path, "rb") as stored:
            text = stored.read()
        with open(path, "wb") as stored:
            stored.write(damage(text))

    store()
    with pytest.raises(dr.Error) as caught:
        read("tank", "home")
    assert caught.value.code == dr.CORE_ERR_CORRUPT
    if record == "policy":
        dr.set_policy("tank", "home", Policy(policy_type=1, keep_daily=3))
    else:
        dr.set_timezone("tank", "home", "EST5EDT")
    assert (dr.get_policy("tank", "home"), dr.get_timezone("tank", "home")) == \
        {"policy": (Policy(policy_type=1, keep_daily=3), "UTC0"),
         "timezone": (FULL, "EST5EDT")}[record]

    store()
    assert dr.rename("tank", "home", "house") is None
    with pytest.raises(dr.Error):
        read("tank", "house")
    assert dr.remove("tank", "house") is None
    assert (dr.get_policy("tank", "house"), dr.get_timezone("tank", "house")) == \
        (NOT_CONFIGURED, NOT_CONFIGURED)


def test_rename_onto_a_configured_pair_fails_with_errno():
    dr.set_policy("tank", "a", FULL)
    dr.set_policy("tank", "b", Policy())
    with pytest.raises(dr.Error) as caught:
        dr.rename("tank", "a", "b")
    assert caught.value.errno in (errno.ENOTEMPTY, errno.EEXIST)
    assert dr.get_policy("tank", "b") == Policy()
    # Onto a directory of other files, not a pair: the directory is named.
    stray = "/usr/drav/etc/dravretention/tank/stray"
    os.mkdir(stray)
    with open(stray + "/notes", "w", encoding="utf-8") as notes:
        notes.write("mine\n")
    with pytest.raises(dr.Error) as caught:
        dr.rename("tank", "a", "stray")
    assert caught.value.errno in (errno.ENOTEMPTY, errno.EEXIST)
    assert str(caught.value).endswith(
        "the directory of 'tank'/'stray' holds no records but other files: move them away, or "
        "rename to another name")
    assert os.listdir(stray) == ["notes"]


def _hold_lock(prefix, name, held, release):
    with dr.policy_lock(prefix, name, exclusive=True):
        held.set()
        release.wait(20)


def read_while_another_process_writes(read):
    """(ticks, result): how often this thread ran while another thread called read() and waited
    for the pair's exclusive policy lock, held by another process, and what read() gave."""
    context = multiprocessing.get_context("fork")
    held, release = context.Event(), context.Event()
    holder = context.Process(target=_hold_lock, args=("tank", "home", held, release))
    holder.start()
    try:
        assert held.wait(10)
        entering = threading.Event()
        result = []

        def reader():
            entering.set()
            result.append(read())

        thread = threading.Thread(target=reader)
        thread.start()
        entering.wait()
        time.sleep(0.05)  # the reader is in its call now, waiting for the lock
        ticks = 0
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            ticks += 1
            time.sleep(0.001)
        # A call that held the GIL would have kept this thread back until it gave up (after
        # CORE_LOCK_WAIT_MS): the reader would be done and these ticks counted after it.
        assert thread.is_alive() and not result
        release.set()
        thread.join(15)
        return ticks, result
    finally:
        release.set()
        holder.join(10)


def test_a_read_waits_for_a_writer_of_another_process_with_the_gil_released():
    dr.set_policy("tank", "x", FULL)  # another pair is not held up
    ticks, result = read_while_another_process_writes(lambda: dr.get_policy("tank", "home"))
    assert result == [NOT_CONFIGURED]
    assert ticks > 10


def test_lock_held_by_this_thread_lets_its_own_calls_through():
    with dr.policy_lock("tank", "home", exclusive=True):
        with dr.timezone_lock("tank", "home", exclusive=True):
            dr.set_policy("tank", "home", FULL)
            dr.set_timezone("tank", "home", "UTC0")
    assert dr.get_policy("tank", "home") == FULL


def test_a_shared_hold_is_not_raised_to_exclusive():
    with dr.policy_lock("tank", "home"):
        with pytest.raises(dr.Error) as caught:
            with dr.policy_lock("tank", "home", exclusive=True):
                pass
    assert caught.value.code == dr.CORE_ERR_BUSY
    assert "lock not granted in time" in str(caught.value)
