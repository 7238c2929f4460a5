"""The exception of the binding and the calling convention around the C calls.

Every C call goes through begin() and, on failure, failure(): the thread's error record and
errno are cleared first, so that what the exception carries is what this call left behind.
"""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Optional

from ._native import ffi, lib


class Error(Exception):
    """A library call failed.

    code: the error code that the call recorded (DLIBCErrGet), 0 when it recorded none;
    name: DRAVRETENTIONErrorName(code), such as "CORE_ERR_BUSY: lock not granted in time",
    or None when no code was recorded; errno: the errno the call left (0 for none), the reason
    where a directory or file could not be made, read, renamed or removed.
    """

    def __init__(self, operation: str, code: int, errno: int, detail: str = "") -> None:
        self.operation = operation
        self.detail = detail
        self.code = code
        self.name: Optional[str] = error_name(code) if code else None
        self.errno = errno
        self.strerror: Optional[str] = os.strerror(errno) if errno else None
        reasons = []
        if self.name:
            reasons.append(self.name)
        # errno is the reason when no code was recorded, and beside CORE_ERR_IO.
        if errno and (not code or code == lib.CORE_ERR_IO):
            reasons.append(f"[Errno {errno}] {self.strerror}")
        if detail:
            reasons.append(detail)
        if not reasons:
            reasons.append("no reason recorded")
        super().__init__(f"{operation} failed: " + "; ".join(reasons))

    def __reduce__(self) -> Any:  # pickled whole, e.g. from a worker process
        return (type(self), (self.operation, self.code, self.errno, self.detail))


def error_name(code: int) -> str:
    """The library's text for an error code ("unknown error code" for one it does not know)."""
    return ffi.string(lib.DRAVRETENTIONErrorName(code)).decode("ascii", "replace")


def begin() -> None:
    """Clears the thread's error record and errno before a call."""
    lib.DLIBCErrSetEx(0, ffi.NULL, 0)
    ffi.errno = 0


# What CORE_ERR_IO with ENOSYS means when /proc is missing, in the tool's words.
_NO_PROC = ("/proc is not mounted, and the library reaches the store's and the locks' files "
            "through /proc/self/fd: mount it (mount -t proc proc /proc)")


# What EPERM or EACCES means for a caller other than root: the store, the locks and what the
# library makes under their roots are root's alone (the tool says the same).
_NEEDS_ROOT = "the store and its locks need root: run the program as root"


def failure(operation: str, detail: str = "") -> Error:
    """The exception for the call that has just failed on this thread."""
    saved_errno = ffi.errno  # before any further C call replaces it
    code = lib.DLIBCErrGet()
    if (code == lib.CORE_ERR_IO and saved_errno == _errno.ENOSYS
            and not os.path.isdir("/proc/self/fd")):
        detail = "; ".join(text for text in (detail, _NO_PROC) if text)
    elif (saved_errno in (_errno.EPERM, _errno.EACCES) and code in (0, lib.CORE_ERR_IO)
          and os.geteuid() != 0):
        detail = "; ".join(text for text in (detail, _NEEDS_ROOT) if text)
    return Error(operation, code, saved_errno, detail)


def encode(value: str, what: str) -> bytes:
    """A text argument as the C string the library gets: UTF-8, undecodable bytes kept
    (os.fsencode); one with a NUL cannot be passed and is refused here."""
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    data = os.fsencode(value)
    if b"\0" in data:
        raise ValueError(f"{what} holds a NUL character: {value!r}")
    return data


def decode(data: bytes) -> str:
    return os.fsdecode(data)


def take_string(pointer: Any) -> str:
    """A core string handed out by the library, as text; the string is released."""
    try:
        return decode(ffi.string(pointer))
    finally:
        lib.DLIBCStrPut(pointer)
