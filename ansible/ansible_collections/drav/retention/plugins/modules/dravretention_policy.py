#!/usr/bin/python3
# The Ansible module of the dravretention library: one pair's policy and zone, idempotently.

from __future__ import annotations

DOCUMENTATION = r"""
module: dravretention_policy
short_description: Store the snapshot-retention policy and time zone of a pair
version_added: "1.0.0"
author:
  - the dravretention developers
description:
  - Stores the policy record and, when I(timezone) is given, the time zone of a (prefix, name)
    pair in the store of the dravretention library on the managed host, or removes both.
  - Reports C(changed) only when the stored records differ from what is asked for. In check
    mode it reports what would change and writes nothing; in diff mode it shows the records
    before and after as the library's policy and timezone documents.
  - Refuses what the dravretention tool's C(policy set) refuses before it stores anything, with
    the library's checks and in the same words. A policy type may hold only the periodic (0x1)
    and recent (0x4) rules; a count takes effect only with its rule (I(keep_hourly) to
    I(keep_yearly) with the periodic rule, I(keep_last) with the recent rule); a policy whose
    rules keep nothing is refused unless I(allow_prune_all); a zone must be one that a
    retention run can use, and a misspelt zone name gets the nearest ones.
  - Holds the pair's locks for the whole task, so that no other writer comes between its read
    and its write.
requirements:
  - python3-dravretention (the Python binding) on the managed host; runs as root there
extends_documentation_fragment:
  - ansible.builtin.action_common_attributes
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
  platform:
    platforms: posix
options:
  prefix:
    description: The pair's prefix, one path component.
    type: str
    required: true
  name:
    description: The pair's name, one path component.
    type: str
    required: true
  state:
    description:
      - C(present) stores the policy (and zone); C(absent) removes the pair's records.
      - A stored record that is damaged (it fails to read with CORE_ERR_CORRUPT) counts as
        differing, so C(present) replaces it and C(absent) removes it.
    type: str
    choices: [present, absent]
    default: present
  periodic:
    description:
      - The periodic rules (hourly, daily, weekly, monthly, yearly). When neither this,
        I(recent) nor I(policy_type) is given, each count given turns its rule on, as the
        tool's options do; when one of them is given, the rules are what they say, and a count
        given for a rule that is off is refused.
      - When none of the rule options (I(periodic), I(recent), I(policy_type) and the counts)
        is given, the stored policy is left as it is, as a zone left out is.
    type: bool
  recent:
    description:
      - The rule of the most recent snapshots (I(keep_last)); as I(periodic).
    type: bool
  policy_type:
    description:
      - The policy type as a number; 0 turns retention off. I(periodic) and I(recent) set true
        beside it add their rules, as the tool's C(--periodic) and C(--recent) add to its
        C(--policy-type); one set false beside a type that holds its rule is refused.
    type: int
  keep_hourly:
    description: How many of the newest hours keep their first snapshot.
    type: int
  keep_daily:
    description: How many of the newest days keep their first snapshot.
    type: int
  keep_weekly:
    description: How many of the newest weeks (from Sunday) keep their first snapshot.
    type: int
  keep_monthly:
    description: How many of the newest months keep their first snapshot.
    type: int
  keep_yearly:
    description: How many of the newest years keep their first snapshot.
    type: int
  keep_last:
    description: How many of the most recent snapshots are kept.
    type: int
  allow_prune_all:
    description:
      - Store also a policy whose rules keep nothing (every count of the rules that are on 0),
        under which a run prunes every unlocked snapshot but those of the newest hour.
    type: bool
    default: false
  timezone:
    description:
      - The zone in which the periods are counted, a POSIX TZ rule string such as
        C(CET-1CEST,M3.5.0,M10.5.0/3) or a zone name under /usr/share/zoneinfo such as
        C(Europe/Berlin); C("") counts in the local time of the program that runs the
        retention. When left out, the stored zone is left as it is.
    type: str
seealso:
  - name: dravretention(1)
    description: The command-line tool, whose checks the module applies, to plan and run
      retentions and to read what the module stored.
    link: man:dravretention(1)
  - name: dravretention-python(3)
    description: The Python binding through which the module stores the records.
    link: man:dravretention-python(3)
"""

EXAMPLES = r"""
- name: A day of hourly, a week of daily, four weekly and the last 10 snapshots of tank/home
  drav.retention.dravretention_policy:
    prefix: tank
    name: home
    keep_hourly: 24
    keep_daily: 7
    keep_weekly: 4
    keep_last: 10
    timezone: Europe/Berlin

- name: No retention policy for tank/scratch any more
  drav.retention.dravretention_policy:
    prefix: tank
    name: scratch
    state: absent
"""

RETURN = r"""
policy:
  description: The policy after the task, with the keep names (none when there is none, and
    when a damaged one is left as it is).
  returned: always
  type: dict
  sample: {policy_type: 5, keep_hourly: 24, keep_daily: 7, keep_weekly: 4, keep_monthly: 0,
           keep_yearly: 0, keep_last: 10}
timezone:
  description: The stored zone after the task (none when there is none).
  returned: always
  type: str
  sample: Europe/Berlin
problems:
  description:
    - On a refused policy, the names of the library's problems that refuse it, such as
      C(RETENTION_PROBLEM_KEEPS_NOTHING); the message says them in words.
  returned: failure
  type: list
  elements: str
  sample: ["RETENTION_PROBLEM_KEEPS_NOTHING: the rules keep nothing"]
"""

import dataclasses
import re
import traceback

from ansible.module_utils.basic import AnsibleModule, missing_required_lib

try:
    import dravretention as dr
except ImportError:
    dr = None
    IMPORT_ERROR = traceback.format_exc()

COUNTS = ("keep_hourly", "keep_daily", "keep_weekly", "keep_monthly", "keep_yearly", "keep_last")


class Refused(Exception):
    """What the task was asked to do cannot be done; the message says why, problems names the
    library's problems behind it."""

    def __init__(self, message, problems=()):
        super().__init__(message)
        self.problems = list(problems)


RULE_OPTIONS = ("periodic", "recent", "policy_type") + COUNTS


def wanted_policy(params):
    """The policy asked for, or None when no rule option is given: not managed."""
    if all(params[option] is None for option in RULE_OPTIONS):
        return None
    counts = {keep: params[keep] for keep in COUNTS if params[keep] is not None}
    try:
        return dr.compose_policy(policy_type=params["policy_type"], periodic=params["periodic"],
                                 recent=params["recent"],
                                 allow_prune_all=params["allow_prune_all"], **counts)
    except dr.PruneAllError as error:
        raise Refused("the policy is refused: " + "; ".join(error.problems) +
                      "; nothing is stored: check the policy, or set allow_prune_all: true",
                      error.names) from error
    except dr.PolicyError as error:
        raise Refused("the policy is refused: " + "; ".join(error.problems),
                      error.names) from error
    except ValueError as error:
        raise Refused(str(error)) from error


def wanted_zone(zone):
    if zone is None:
        return None
    problem = dr.zone_problem(zone)
    if problem:
        raise Refused(f"timezone refused: {problem}")
    return zone


class Damaged:
    """A stored record that cannot be read (CORE_ERR_CORRUPT): it equals nothing wanted, and
    the task's write replaces it, its absent state removes it."""

    def __init__(self, record, error):
        self.record, self.error = record, error


def stored(record, read, prefix, name):
    try:
        return read(prefix, name)
    except dr.Error as error:
        if error.code != dr.CORE_ERR_CORRUPT:
            raise
        return Damaged(record, error)


# A "\/" of json-c's documents, after an even number of backslashes (none included): the
# escaped slash, shown as "/" in the diff as JSON allows.
_ESCAPED_SLASH = re.compile(r"(?<!\\)((?:\\\\)*)\\/")


def documents(prefix, name, policy, zone):
    """The records as the library's documents, one a line, for the diff."""
    lines = []
    for record, value, to_json in (("policy", policy, dr.policy_to_json),
                                   ("timezone", zone, dr.timezone_to_json)):
        if isinstance(value, Damaged):
            lines.append(f"(the stored {record} is damaged: {value.error})")
        elif value is not dr.NOT_CONFIGURED:
            lines.append(to_json(prefix, name, value))
    return "".join(_ESCAPED_SLASH.sub(r"\1/", line) + "\n" for line in lines)


def stored_fields(policy):
    """The policy as the result's dict of plain ints; None for none or a damaged one."""
    if not isinstance(policy, dr.Policy):
        return None
    return {key: int(value) for key, value in dataclasses.asdict(policy).items()}


def apply(module, prefix, name, progress):
    params = module.params
    present = params["state"] == "present"
    policy = wanted_policy(params) if present else dr.NOT_CONFIGURED
    zone = wanted_zone(params["timezone"]) if present else dr.NOT_CONFIGURED

    before_policy = stored("policy", dr.get_policy, prefix, name)
    before_zone = stored("timezone", dr.get_timezone, prefix, name)
    if present and policy is None:
        policy = before_policy  # not managed: left as stored
        if isinstance(policy, Damaged):
            module.warn(f"{prefix}/{name}: the stored policy is damaged ({policy.error}); "
                        "give the rule options to replace it")
    if present and zone is None:
        zone = before_zone  # not managed: left as stored
        if isinstance(zone, Damaged):
            module.warn(f"{prefix}/{name}: the stored timezone is damaged ({zone.error}); "
                        "give the option timezone to replace it")
    write_policy = before_policy != policy
    write_zone = before_zone != zone
    changed = write_policy or write_zone

    if changed and not module.check_mode:
        if not present:
            try:
                dr.remove(prefix, name)
                progress["written"] = True
            except dr.Error:
                progress["written"] = True
                # A pair holding only a zone is cleared away but reported as a failure.
                if stored("policy", dr.get_policy, prefix, name) is not dr.NOT_CONFIGURED or \
                        stored("timezone", dr.get_timezone, prefix, name) is not dr.NOT_CONFIGURED:
                    raise
        else:
            if write_policy:
                # Checked as wanted_policy composed it.
                dr.set_policy(prefix, name, policy, allow_prune_all=params["allow_prune_all"])
                progress["written"] = True
            if write_zone:
                dr.set_timezone(prefix, name, zone)
                progress["written"] = True
    if present and write_zone and policy is dr.NOT_CONFIGURED:
        stored_now = "would be stored" if module.check_mode else "is stored"
        module.warn(f"{prefix}/{name} has no policy stored: the timezone {stored_now}, and a "
                    "run of the pair keeps every target until a policy is (give the rule "
                    "options, such as keep_daily: 7)")

    result = {
        "changed": changed,
        "policy": stored_fields(policy),
        "timezone": zone if isinstance(zone, str) else None,
    }
    if module._diff:
        result["diff"] = {
            "before_header": f"{prefix}/{name} (before)",
            "after_header": f"{prefix}/{name} (after)",
            "before": documents(prefix, name, before_policy, before_zone),
            "after": documents(prefix, name, policy, zone),
        }
    return result


def main():
    module = AnsibleModule(
        argument_spec={
            "prefix": {"type": "str", "required": True},
            "name": {"type": "str", "required": True},
            "state": {"type": "str", "choices": ["present", "absent"], "default": "present"},
            "periodic": {"type": "bool"},
            "recent": {"type": "bool"},
            "policy_type": {"type": "int"},
            **{keep: {"type": "int"} for keep in COUNTS},
            "allow_prune_all": {"type": "bool", "default": False},
            "timezone": {"type": "str"},
        },
        supports_check_mode=True,
    )
    if dr is None:
        module.fail_json(msg=missing_required_lib("dravretention (python3-dravretention)"),
                         exception=IMPORT_ERROR)
    prefix, name = module.params["prefix"], module.params["name"]
    progress = {"written": False}  # a failure after a write still reports the change
    try:
        if module.check_mode:
            result = apply(module, prefix, name, progress)
        else:
            # Exclusive for the whole task: no other writer between the read and the write.
            with dr.policy_lock(prefix, name, exclusive=True), \
                    dr.timezone_lock(prefix, name, exclusive=True):
                result = apply(module, prefix, name, progress)
    except Refused as refusal:
        module.fail_json(msg=f"{prefix}/{name}: {refusal}", changed=progress["written"],
                         problems=refusal.problems)
    except dr.Error as error:
        hint = ""
        if error.code == dr.CORE_ERR_BAD_ARGUMENT:
            hint = (" (prefix and name are each one path component: not empty, no '/', "
                    "not '.' or '..')")
        # errno only where it is the reason, as in the message: beside no code or CORE_ERR_IO.
        reason = error.errno if not error.code or error.code == dr.CORE_ERR_IO else None
        module.fail_json(msg=f"{prefix}/{name}: {error}{hint}", changed=progress["written"],
                         error_code=error.code, error_name=error.name, errno=reason or None)
    except ValueError as error:
        module.fail_json(msg=f"{prefix}/{name}: {error}", changed=progress["written"])
    module.exit_json(**result)


if __name__ == "__main__":
    main()
