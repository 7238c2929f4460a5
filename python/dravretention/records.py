"""The records of the binding: a policy, a target, the reason bits of a plan, and the value
that stands for "not configured"."""

from __future__ import annotations

import datetime
import enum
from dataclasses import dataclass, fields
from typing import Any, Literal, Union

from ._errors import encode
from ._native import ffi, lib

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1
UINT32_MAX = 2**32 - 1
UINT64_MAX = 2**64 - 1
ID_MAX_BYTES = 255  # RETENTION_TARGET.id holds 256 bytes, the terminating NUL included
ZONE_MAX_BYTES = lib.RETENTION_TZ_BUF_SIZE - 1  # the most a stored zone holds to be read back


class NotConfigured(enum.Enum):
    """The pair has no stored record: a result, not a failure. NOT_CONFIGURED is false."""

    NOT_CONFIGURED = "not configured"

    def __bool__(self) -> bool:
        return False

    def __repr__(self) -> str:
        return "dravretention.NOT_CONFIGURED"

    def __str__(self) -> str:
        return "not configured"


NOT_CONFIGURED = NotConfigured.NOT_CONFIGURED
NotConfiguredType = Literal[NotConfigured.NOT_CONFIGURED]


class PolicyType(enum.IntFlag):
    """The rule bits of Policy.policy_type. 0 turns retention off; a type with no bit of 0xf
    keeps every target. Any int32 is a PolicyType equal to that int: the bits of no rule stay
    as they are (IntFlag's KEEP boundary), and so does a negative type, which the record can
    hold."""

    PERIODIC = lib.RETENTION_TYPE_PERIODIC  # hourly, daily, weekly, monthly, yearly
    RECENT = lib.RETENTION_TYPE_RECENT  # the newest keep_last

    @classmethod
    def _missing_(cls, value: object) -> "PolicyType":
        # IntFlag would read a negative value as its complement within the known bits (-1 as
        # 7), which is another type: keep the number itself.
        if isinstance(value, int) and value < 0:
            member = int.__new__(cls, value)
            member._name_ = None
            member._value_ = value
            return member
        return super()._missing_(value)  # type: ignore[no-any-return]


def _type_words(policy_type: int) -> str:
    """policy_type as its flags, "PolicyType.PERIODIC|PolicyType.RECENT", the bits of no rule
    in hex after them; 0 and negative types as the number. It evaluates to an equal int."""
    if policy_type <= 0:
        return str(int(policy_type))
    words = [f"PolicyType.{flag.name}" for flag in PolicyType if policy_type & flag]
    stray = policy_type & ~int(PolicyType.PERIODIC | PolicyType.RECENT)
    if stray:
        words.append(f"0x{stray:x}")
    return "|".join(words)


class Problem(enum.IntFlag):
    """What the library's guards find (dravretention-guards(3)): in a policy, a plan or a run's
    verdict, or a list of targets. PolicyError.problem and PruneAllError.problem hold them."""

    TYPE_BITS = lib.RETENTION_PROBLEM_TYPE_BITS  # a policy type bit of no rule
    UNUSED_COUNT = lib.RETENTION_PROBLEM_UNUSED_COUNT  # a count whose rule is off
    KEEPS_NOTHING = lib.RETENTION_PROBLEM_KEEPS_NOTHING  # rules on that keep nothing
    EXTRA_DROP = lib.RETENTION_PROBLEM_EXTRA_DROP  # the extra drop gives up all they keep
    PRUNES_ALL = lib.RETENTION_PROBLEM_PRUNES_ALL  # every unlocked target but the newest hour's
    PRUNES_NEWEST = lib.RETENTION_PROBLEM_PRUNES_NEWEST  # the newest target
    DUPLICATE_ID = lib.RETENTION_PROBLEM_DUPLICATE_ID  # two targets of one id


class Reason(enum.IntFlag):
    """Why a plan retains a target; Reason(0) means that it does not."""

    HOURLY = lib.RETENTION_REASON_HOURLY
    DAILY = lib.RETENTION_REASON_DAILY
    WEEKLY = lib.RETENTION_REASON_WEEKLY
    MONTHLY = lib.RETENTION_REASON_MONTHLY
    YEARLY = lib.RETENTION_REASON_YEARLY
    RECENT = lib.RETENTION_REASON_RECENT
    LOCKED = lib.RETENTION_REASON_LOCKED
    NEWEST_HOUR = lib.RETENTION_REASON_NEWEST_HOUR
    ALL = lib.RETENTION_REASON_ALL
    WITHIN = lib.RETENTION_REASON_WITHIN  # younger than keep_within before the newest target


# The keep names of the policy fields (those of the command-line tool) and their C fields.
COUNT_FIELDS = (
    ("keep_hourly", "hourlyRetainNum"),
    ("keep_daily", "dailyRetainNum"),
    ("keep_weekly", "weeklyRetainNum"),
    ("keep_monthly", "monthlyRetainNum"),
    ("keep_yearly", "yearlyRetainNum"),
    ("keep_last", "recentlyRetainNum"),
)


@dataclass(frozen=True)
class Policy:
    """A retention policy: RETENTION_POLICY with the tool's keep names. Every value the
    record can hold is allowed (the library stores any); policy_rules says which ones the
    tool refuses. policy_type is kept as a PolicyType, an int that shows its flags."""

    policy_type: int = 0
    keep_hourly: int = 0
    keep_daily: int = 0
    keep_weekly: int = 0
    keep_monthly: int = 0
    keep_yearly: int = 0
    keep_last: int = 0

    def __post_init__(self) -> None:
        for field in fields(self):
            value = getattr(self, field.name)
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"Policy.{field.name} must be an int, not {value!r}")
            low, high = (INT32_MIN, INT32_MAX) if field.name == "policy_type" else (0, UINT32_MAX)
            if not low <= value <= high:
                raise ValueError(f"Policy.{field.name} must be from {low} to {high}, not {value}")
        # The type as its flags (repr(policy.policy_type)); it stays an int, equal to the
        # number, for every caller and in messages (str and format give the number).
        object.__setattr__(self, "policy_type", PolicyType(int(self.policy_type)))

    def __repr__(self) -> str:
        counts = ", ".join(f"{keep}={getattr(self, keep)}" for keep, _ in COUNT_FIELDS)
        return f"Policy(policy_type={_type_words(self.policy_type)}, {counts})"

    def to_c(self) -> Any:
        record = ffi.new("RETENTION_POLICY *")
        record.policyType = self.policy_type
        for keep, c_field in COUNT_FIELDS:
            setattr(record, c_field, getattr(self, keep))
        return record

    @classmethod
    def from_c(cls, record: Any) -> "Policy":
        counts = {keep: getattr(record, c_field) for keep, c_field in COUNT_FIELDS}
        return cls(policy_type=record.policyType, **counts)


def _seconds(when: datetime.datetime) -> int:
    """A timezone-aware datetime as whole seconds since the epoch."""
    if when.tzinfo is None or when.utcoffset() is None:
        raise ValueError(f"Target.time {when.isoformat()} has no timezone: give an aware "
                         "datetime, such as datetime(..., tzinfo=timezone.utc)")
    if when.microsecond:
        raise ValueError(f"Target.time {when.isoformat()}: a fraction of a second is not taken, "
                         "since targets are placed by whole seconds: give the time to the "
                         "second")
    return (when - datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)) // \
        datetime.timedelta(seconds=1)


@dataclass(frozen=True)
class Target:
    """A snapshot target: an id of at most 255 bytes (UTF-8) without NUL, its time in seconds
    since 1970-01-01 00:00:00 UTC (an int, or a timezone-aware datetime to the second, kept as
    its seconds), and its two locks (a locked target is always retained)."""

    id: str
    time: Union[int, datetime.datetime]
    user_lock: bool = False
    app_lock: bool = False

    def __post_init__(self) -> None:
        data = encode(self.id, "Target.id")
        if len(data) > ID_MAX_BYTES:
            raise ValueError(f"Target.id is {len(data)} bytes long, more than {ID_MAX_BYTES}")
        if isinstance(self.time, datetime.datetime):
            object.__setattr__(self, "time", _seconds(self.time))
        if isinstance(self.time, bool) or not isinstance(self.time, int):
            raise TypeError(f"Target.time must be an int or an aware datetime, not "
                            f"{self.time!r}")
        if not 0 <= self.time <= UINT64_MAX:
            raise ValueError(f"Target.time must be from 0 to {UINT64_MAX}, not {self.time}")


def zone_to_c(zone: str) -> bytes:
    """A zone as the C string of a stored timezone; ValueError for one too long to read back."""
    data = encode(zone, "zone")
    if len(data) > ZONE_MAX_BYTES:
        raise ValueError(f"the zone {zone!r} is {len(data)} bytes long; a stored zone holds at "
                         f"most {ZONE_MAX_BYTES}")
    return data


def targets_to_c(targets: "list[Target]") -> Any:
    array = ffi.new("RETENTION_TARGET[]", max(len(targets), 1))
    for slot, target in zip(array, targets):
        slot.id = encode(target.id, "Target.id")
        slot.time = target.time
        slot.user_lock = 1 if target.user_lock else 0
        slot.app_lock = 1 if target.app_lock else 0
    return array


PolicyResult = Union[Policy, NotConfiguredType]
TextResult = Union[str, NotConfiguredType]
