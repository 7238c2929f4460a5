#!/usr/bin/python3
"""store_and_read.py: the library in a nutshell, from Python (as store_and_read.c does in C).
Stores a retention policy and a timezone for the pair ("example", "daily"), reads the policy
back as JSON, then runs the retention over ten daily snapshots and prints the ones that the
policy does not retain. It writes below /usr/drav/etc/dravretention and /tmp/dravretention, so
it runs as root (python3-dravretention installed, or PYTHONPATH=build/python in the sandbox)."""

import sys

import dravretention as dr

DAY = 86400
MARCH_1_2024_0200_UTC = 1709258400

# The first snapshot of each of the 3 newest days and of the 2 newest weeks (from Sunday), in
# the pair's local time; locked snapshots and those of the newest hour are always retained.
policy = dr.Policy(policy_type=dr.PolicyType.PERIODIC, keep_daily=3, keep_weekly=2)
# Daily at 02:00 UTC from 1 to 10 March 2024; a user has locked the one of 5 March.
snapshots = [dr.Target(f"snap-2024-03-{day:02d}", MARCH_1_2024_0200_UTC + (day - 1) * DAY,
                       user_lock=day == 5) for day in range(1, 11)]

try:
    dr.set_policy("example", "daily", policy)
    dr.set_timezone("example", "daily", "UTC0")
    print("stored policy:", dr.json_get_policy('{"prefix": "example", "name": "daily"}'))
    pruned = dr.run("example", "daily", snapshots)
except dr.Error as error:  # error.code, error.name and error.errno say why
    sys.exit(f"store_and_read.py: {error}")
for snapshot_id in pruned:
    print(f"daily: not retained: {snapshot_id}")
print(f"{len(pruned)} of {len(snapshots)} snapshots not retained, the first: "
      f"{pruned[0] if pruned else 'none'}")

# The same question without the store, a lock or root: why each snapshot is kept.
for snapshot, reasons in zip(snapshots, dr.plan(policy, snapshots, zone="UTC0")):
    print(snapshot.id, reasons.name.lower().replace("_", " ").replace("|", ", ") if reasons
          else "not retained")
