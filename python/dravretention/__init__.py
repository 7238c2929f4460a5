"""dravretention: snapshot-retention policies, from Python.

A binding of the C library libdravretention.so.1 (dravretention.h) and nothing else: the
records, the store and its locks, the plan and the run, and the JSON documents are the
library's own. Failures raise dravretention.Error with the library's error code and name, or
errno; a pair without a stored record gives NOT_CONFIGURED, which is a value, not an error.
The GIL is released during every library call, so threads that wait for a pair's lock or for
the store's I/O do not hold up the rest of the program, and plans in zones of their own run
side by side.
"""

from ._errors import Error, error_name
from ._native import lib as _lib
from ._version import __version__
from .documents import (json_get_policy, json_get_timezone, json_set_policy, json_set_timezone,
                        policy_from_json, policy_to_json, timezone_from_json, timezone_to_json)
from .policy_rules import (PolicyError, PruneAllError, check_policy, compose_policy,
                           describe_problem, policy_check, policy_problems, problem_name)
from .records import (NOT_CONFIGURED, NotConfigured, Policy, PolicyType, Problem, Reason, Target)
from .retention import check_timezone, plan, run, zone_problem
from .store import (PairLock, get_policy, get_timezone, policy_lock, remove, rename, set_policy,
                    set_timezone, timezone_lock)

CORE_ERR_BAD_ARGUMENT: int = _lib.CORE_ERR_BAD_ARGUMENT
CORE_ERR_NO_MEMORY: int = _lib.CORE_ERR_NO_MEMORY
CORE_ERR_NOT_FOUND: int = _lib.CORE_ERR_NOT_FOUND
CORE_ERR_IO: int = _lib.CORE_ERR_IO
CORE_ERR_CORRUPT: int = _lib.CORE_ERR_CORRUPT
CORE_ERR_BUSY: int = _lib.CORE_ERR_BUSY

__all__ = [
    "CORE_ERR_BAD_ARGUMENT", "CORE_ERR_BUSY", "CORE_ERR_CORRUPT", "CORE_ERR_IO",
    "CORE_ERR_NOT_FOUND", "CORE_ERR_NO_MEMORY", "Error", "NOT_CONFIGURED", "NotConfigured",
    "PairLock", "Policy", "PolicyError", "PolicyType", "Problem", "PruneAllError", "Reason",
    "Target", "__version__", "check_policy", "check_timezone", "compose_policy",
    "describe_problem", "error_name", "get_policy",
    "get_timezone", "json_get_policy", "json_get_timezone", "json_set_policy",
    "json_set_timezone", "plan", "policy_check", "policy_from_json", "policy_lock",
    "policy_problems", "problem_name",
    "policy_to_json", "remove", "rename", "run", "set_policy", "set_timezone",
    "timezone_from_json", "timezone_lock", "timezone_to_json", "zone_problem",
]
