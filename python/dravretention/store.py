"""The stored records of a pair: policy and timezone, rename and remove, and the pair's locks.

These calls take the pair's locks and do file I/O; the GIL is released while they wait and
work (cffi releases it around every C call).
"""

from __future__ import annotations

from types import TracebackType
from typing import Callable, Optional, Type

import errno as _errno

from . import _errors
from ._errors import Error, encode, failure
from ._native import ffi, lib
from .policy_rules import check_policy
from .retention import zone_problem
from .records import (NOT_CONFIGURED, NotConfiguredType, Policy, PolicyResult, TextResult,
                      zone_to_c)


def _pair(prefix: str, name: str) -> "tuple[bytes, bytes]":
    return encode(prefix, "prefix"), encode(name, "name")


def _shown(*parts: str) -> str:
    return ", ".join(repr(p) for p in parts)


def get_policy(prefix: str, name: str) -> PolicyResult:
    """The pair's stored policy, or NOT_CONFIGURED when it has none. A record file that is
    damaged raises Error with CORE_ERR_CORRUPT; set_policy replaces it."""
    record = ffi.new("RETENTION_POLICY *")
    p, n = _pair(prefix, name)
    _errors.begin()
    rc = lib.DRAVRETENTIONGetPolicyInfo(p, n, record)
    if rc == 1:
        return NOT_CONFIGURED
    if rc != 0:
        raise failure(f"get_policy({_shown(prefix, name)})")
    return Policy.from_c(record)


def set_policy(prefix: str, name: str, policy: Policy, *, lenient: bool = False,
               allow_prune_all: bool = False) -> None:
    """Stores policy as the pair's policy, after the tool's checks (policy_rules): PolicyError
    for a type bit of no rule or a count whose rule is off (unless lenient, which stores any
    value as the library does), PruneAllError for rules that keep nothing (unless
    allow_prune_all)."""
    if not isinstance(policy, Policy):
        raise TypeError(f"policy must be a Policy, not {type(policy).__name__}")
    p, n = _pair(prefix, name)
    check_policy(policy, allow_prune_all=allow_prune_all, lenient=lenient)
    _errors.begin()
    if lib.DRAVRETENTIONSetPolicyInfo(p, n, policy.to_c()) != 0:
        raise failure(f"set_policy({_shown(prefix, name)})")


def get_timezone(prefix: str, name: str) -> TextResult:
    """The pair's stored POSIX TZ string ("" when the record holds none), or NOT_CONFIGURED."""
    buffer = ffi.new("char[]", lib.RETENTION_TZ_BUF_SIZE)
    p, n = _pair(prefix, name)
    _errors.begin()
    rc = lib.DRAVRETENTIONGetPolicyTimezone(p, n, buffer)
    if rc == 1:
        return NOT_CONFIGURED
    if rc != 0:
        raise failure(f"get_timezone({_shown(prefix, name)})")
    return _errors.decode(ffi.string(buffer))


def set_timezone(prefix: str, name: str, zone: str, *, lenient: bool = False) -> None:
    """Stores zone byte for byte as the pair's timezone. A zone that a retention run cannot use
    is refused with ValueError, saying why and what to give instead (zone_problem), unless
    lenient, which stores any zone short enough to be read back (79 bytes), as the library
    does."""
    p, n = _pair(prefix, name)
    if not lenient:
        problem = zone_problem(zone)
        if problem:
            raise ValueError(problem)
    data = zone_to_c(zone)
    _errors.begin()
    if lib.DRAVRETENTIONSetPolicyTimezone(p, n, data) != 0:
        raise failure(f"set_timezone({_shown(prefix, name, zone)})")


def _has_record(read: "Callable[[str, str], object]", prefix: str, name: str) -> bool:
    try:
        return read(prefix, name) is not NOT_CONFIGURED
    except _errors.Error as error:
        if error.code == lib.CORE_ERR_CORRUPT:
            return True  # a damaged record is stored all the same: rename and remove act on it
        raise


def _has_records(prefix: str, name: str) -> bool:
    return _has_record(get_policy, prefix, name) or _has_record(get_timezone, prefix, name)


def rename(prefix: str, old_name: str, new_name: str) -> Optional[NotConfiguredType]:
    """Moves the records of (prefix, old_name) to (prefix, new_name), damaged ones too;
    NOT_CONFIGURED when old_name has none (nothing is done), None when renamed."""
    p, old = _pair(prefix, old_name)
    new = encode(new_name, "new_name")
    if not _has_records(prefix, old_name):
        return NOT_CONFIGURED
    _errors.begin()
    if lib.DRAVRETENTIONRenamePolicy(p, old, new) != 0:
        error = failure(f"rename({_shown(prefix, old_name, new_name)})")
        if error.errno in (_errno.ENOTEMPTY, _errno.EEXIST) and _has_records(prefix, new_name):
            raise Error(error.operation, error.code, error.errno,
                        f"{prefix!r}/{new_name!r} is configured already: remove it first "
                        f"(remove({_shown(prefix, new_name)})), or rename to another name")
        if error.errno in (_errno.ENOTEMPTY, _errno.EEXIST):
            raise Error(error.operation, error.code, error.errno,
                        f"the directory of {prefix!r}/{new_name!r} holds no records but other "
                        "files: move them away, or rename to another name")
        raise error
    return None


def remove(prefix: str, name: str) -> Optional[NotConfiguredType]:
    """Removes the pair's records, damaged ones too, and its directory; NOT_CONFIGURED when it
    has none (nothing is done), None when removed, a pair that holds only a timezone too (the
    library reports ENOENT for it, having cleared it away)."""
    p, n = _pair(prefix, name)
    if not _has_records(prefix, name):
        return NOT_CONFIGURED
    _errors.begin()
    if lib.DRAVRETENTIONRemovePolicy(p, n) != 0:
        error = failure(f"remove({_shown(prefix, name)})")
        if error.errno != _errno.ENOENT or _has_records(prefix, name):
            raise error
    return None


class PairLock:
    """The pair's policy or timezone lock, held for a with block:

        with dravretention.policy_lock("tank", "home", exclusive=True):
            ...  # read, decide, write: no other process or thread writes meanwhile

    The calls of this thread inside the block are granted the lock at once (a shared hold
    cannot be raised to exclusive). A conflicting holder is waited for at most
    CORE_LOCK_WAIT_MS; then entering fails with CORE_ERR_BUSY."""

    def __init__(self, kind: str, prefix: str, name: str, exclusive: bool) -> None:
        self._call = {"policy": lib.DRAVRETENTIONPolicyLock,
                      "timezone": lib.DRAVRETENTIONTimezoneLock}[kind]
        self._what = f"{kind}_lock({_shown(prefix, name)}, exclusive={exclusive})"
        self._pair = _pair(prefix, name)
        self._mode = lib.CORE_LOCK_EXCLUSIVE if exclusive else lib.CORE_LOCK_SHARED
        self._handle: Optional[int] = None

    def __enter__(self) -> "PairLock":
        if self._handle is not None:
            raise RuntimeError(f"{self._what} is held already")
        handle = ffi.new("int *", -1)
        _errors.begin()
        if not self._call(self._pair[0], self._pair[1], self._mode, handle):
            raise failure(self._what)
        self._handle = handle[0]
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            lib.DRAVRETENTIONUnlock(handle)


def policy_lock(prefix: str, name: str, exclusive: bool = False) -> PairLock:
    """The pair's policy lock (shared unless exclusive), for a with block."""
    return PairLock("policy", prefix, name, exclusive)


def timezone_lock(prefix: str, name: str, exclusive: bool = False) -> PairLock:
    """The pair's timezone lock (shared unless exclusive), for a with block. Take the policy
    lock first when holding both."""
    return PairLock("timezone", prefix, name, exclusive)


