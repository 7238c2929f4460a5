"""The Python binding's tests run inside tests/sandbox's drav-sandbox only: the library's store
root and lock root are fixed, and outside the sandbox they are the machine's real ones."""

import os
import shutil

import pytest

STORE_ROOT = "/usr/drav/etc/dravretention"
LOCK_ROOT = "/tmp/dravretention"


def _in_sandbox() -> bool:
    with open("/proc/self/mountinfo", encoding="utf-8") as mounts:
        for line in mounts:
            mount_point = line.split()[4]
            source = line.split(" - ", 1)[1].split()[1]
            if mount_point == "/usr/drav/etc" and source == "drav-sandbox":
                return True
    return False


def pytest_configure(config):
    if not _in_sandbox():
        pytest.exit("these tests write to the library's fixed store root: run them inside "
                    "the sandbox (build/tests/sandbox/drav-sandbox python3 -m pytest ...)",
                    returncode=2)


@pytest.fixture(autouse=True)
def fresh_roots():
    """Each test starts with empty roots, as a test program of its own would."""
    for root in (STORE_ROOT, LOCK_ROOT):
        shutil.rmtree(root, ignore_errors=True)
    yield


def pytest_sessionfinish(session, exitstatus):
    # As root in CI every test can run: a skipped one hides a test that did not run.
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if os.environ.get("DRAV_FAIL_ON_SKIP") and reporter and reporter.stats.get("skipped"):
        session.exitstatus = 1
