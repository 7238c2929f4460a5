#!/usr/bin/env python3
"""Writes plan-targets.txt: a year of snapshots taken every two hours, from 1 July 2023 to
30 June 2024 (UTC), a few of them locked, in the targets format of `dravretention plan`:
one line per target, "ID TIME [USER_LOCK [APP_LOCK]]"."""
import datetime
import pathlib

START = datetime.datetime(2023, 7, 1, tzinfo=datetime.timezone.utc)
END = datetime.datetime(2024, 7, 1, tzinfo=datetime.timezone.utc)
STEP = datetime.timedelta(hours=2)
# Snapshots that a user kept by hand (before upgrades) and ones an application holds on to.
USER_LOCKED = {"2023-08-14T10:00:00Z", "2023-11-03T16:00:00Z", "2024-02-29T12:00:00Z"}
APP_LOCKED = {"2024-05-20T04:00:00Z", "2024-06-28T22:00:00Z"}

lines = ["# A year of snapshots every two hours; columns: ID TIME [USER_LOCK [APP_LOCK]]"]
at = START
while at < END:
    stamp = at.strftime("%Y-%m-%dT%H:%M:%SZ")
    line = f"snap-{at:%Y%m%dT%H%MZ} {stamp}"
    if stamp in USER_LOCKED:
        line += " 1"
    elif stamp in APP_LOCKED:
        line += " 0 1"
    lines.append(line)
    at += STEP
out = pathlib.Path(__file__).with_name("plan-targets.txt")
out.write_text("\n".join(lines) + "\n")
