#!/usr/bin/env bash
# tests/ansible/playbook_test.sh SOURCE_DIR PYTHON_DIR PYTHON: runs the playbook policy.yml with
# ansible-playbook against localhost, with the collection of SOURCE_DIR/ansible and the Python
# binding staged in PYTHON_DIR, and checks each run's changes, its failures and the stored
# records: a first run changes, a second does not, check mode writes nothing, --diff shows the
# documents before and after, state: absent removes. Run it in drav-sandbox: it writes the store.
set -euo pipefail
source_dir=$1 python_dir=$2 python=$3
here=$source_dir/tests/ansible
work=$(mktemp -d /tmp/playbook-test.XXXXXX)
fail() { echo "playbook_test: $*" >&2; exit 1; }

export HOME=$work ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_REMOTE_TEMP=$work/tmp
export ANSIBLE_COLLECTIONS_PATH=$source_dir/ansible ANSIBLE_PYTHON_INTERPRETER=$python
export ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_LOCALHOST_WARNING=0
export ANSIBLE_INVENTORY_UNPARSED_WARNING=0 PYTHONPATH=$python_dir PYTHONDONTWRITEBYTECODE=1

out=$work/out
# play EXPECTED_STATUS EXPECTED_CHANGED ARGS...: one run of the playbook.
play() {
    local status=$1 changed=$2 rc=0
    shift 2
    ansible-playbook -i localhost, "$here/policy.yml" "$@" >"$out" 2>&1 || rc=$?
    [ "$rc" = "$status" ] || { cat "$out"; fail "ansible-playbook $*: exit $rc, not $status"; }
    grep -q "^localhost .*changed=$changed " "$out" ||
        { cat "$out"; fail "ansible-playbook $*: not changed=$changed"; }
}
# stored EXPECTED: the pair's records, as the binding reads them.
stored() {
    local got
    got=$("$python" -c 'import dravretention as dr
print(repr(dr.get_policy("tank", "home")), repr(dr.get_timezone("tank", "home")))')
    [ "$got" = "$1" ] || fail "stored: $got, not $1"
}
expect_output() { grep -qF -- "$1" "$out" || { cat "$out"; fail "no \"$1\" in the output"; }; }

policy=(-e keep_daily=7 -e keep_last=10 -e timezone=Europe/Berlin)
set_7="Policy(policy_type=PolicyType.PERIODIC|PolicyType.RECENT, keep_hourly=0, keep_daily=7, keep_weekly=0, keep_monthly=0, keep_yearly=0, keep_last=10) 'Europe/Berlin'"

# A first run stores; the same again changes nothing.
stored "dravretention.NOT_CONFIGURED dravretention.NOT_CONFIGURED"
play 0 1 "${policy[@]}"
stored "$set_7"
play 0 0 "${policy[@]}"
stored "$set_7"

# Check mode says what would change and writes nothing; with --diff it shows the documents.
play 0 1 --check --diff -e keep_daily=9 -e keep_last=10
expect_output '-{ "prefix": "tank", "name": "home", "policyType": 5, "hourly": 0, "daily": 7, "weekly": 0, "monthly": 0, "yearly": 0, "recently": 10 }'
expect_output '+{ "prefix": "tank", "name": "home", "policyType": 5, "hourly": 0, "daily": 9, "weekly": 0, "monthly": 0, "yearly": 0, "recently": 10 }'
expect_output ' { "prefix": "tank", "name": "home", "posixTz": "Europe/Berlin" }'
stored "$set_7"
play 0 0 --check "${policy[@]}"

# A real run with --diff; a zone left out stays as stored.
play 0 1 --diff -e keep_daily=9 -e keep_last=10
expect_output '+{ "prefix": "tank", "name": "home", "policyType": 5, "hourly": 0, "daily": 9,'
stored "${set_7/keep_daily=7/keep_daily=9}"

# A task without rule options leaves the stored policy as it is, as it does a zone left out.
play 0 1 --diff -e timezone=Europe/Paris
expect_output ' { "prefix": "tank", "name": "home", "policyType": 5, "hourly": 0, "daily": 9,'
expect_output '+{ "prefix": "tank", "name": "home", "posixTz": "Europe/Paris" }'
stored "$(echo "${set_7/keep_daily=7/keep_daily=9}" | sed 's/Berlin/Paris/')"
play 0 0 -e allow_prune_all=true
play 0 1 -e timezone=Europe/Berlin
stored "${set_7/keep_daily=7/keep_daily=9}"
# A pair without a policy gets its zone alone, and is told so.
play 0 1 -e pair_name=zone-only -e timezone=UTC0
expect_output "[WARNING]: tank/zone-only has no policy stored: the timezone is stored, and a"
"$python" -c 'import dravretention as dr
assert dr.get_policy("tank", "zone-only") is dr.NOT_CONFIGURED
assert dr.get_timezone("tank", "zone-only") == "UTC0"
dr.remove("tank", "zone-only")'
# A type beside a switch: their rules add up, as the tool's --policy-type and --periodic do.
play 0 1 -e pair_name=both -e policy_type=4 -e periodic=true -e keep_daily=3 -e keep_last=2
"$python" -c 'import dravretention as dr
assert dr.get_policy("tank", "both") == dr.Policy(policy_type=5, keep_daily=3, keep_last=2)
dr.remove("tank", "both")'

# Refusals: nothing is stored, and the message says why.
play 2 0 -e keep_daily=7 -e timezone=Europe/Pari
expect_output 'tank/home: timezone refused: a retention run cannot use the zone \"Europe/Pari\": there is no zone Europe/Pari under /usr/share/zoneinfo: did you mean Europe/Paris?"'
play 2 0 -e keep_daily=7 -e timezone="$(printf 'X%.0s' {1..80})"
expect_output "tank/home: timezone refused: a retention run cannot use a zone of 80 bytes: a zone has at most 79"
play 2 0 -e keep_daily=-1
expect_output "tank/home: Policy.keep_daily must be from 0 to 4294967295, not -1"
play 2 0 -e policy_type=2
expect_output "tank/home: the policy is refused: policy type 2 holds 0x2, which is no rule: with no rule on, the library keeps only the locked targets and prunes all others; the rule bits are 0x1 (periodic) and 0x4 (recent), and 0 turns retention off"
play 2 0 -e periodic=true -e keep_last=3 -e keep_daily=1
expect_output "tank/home: the policy is refused: recently 3 has no effect: policy type 1 has no recent rule; turn the recent rule on, or set recently to 0"
play 2 0 -e recent=true -e keep_daily=7
expect_output "tank/home: the policy is refused: daily 7 has no effect: policy type 4 has no periodic rule"
# A policy that keeps nothing is refused unless allowed, with the library's name of the problem.
play 2 0 -e periodic=true
expect_output "tank/home: the policy is refused: the rules keep nothing (policy type 1: hourly 0, daily 0, weekly 0, monthly 0 and yearly 0), so a run keeps only the newest hour's targets and the locked ones and prunes all others; nothing is stored: check the policy, or set allow_prune_all: true"
expect_output '"problems": ["RETENTION_PROBLEM_KEEPS_NOTHING: the rules keep nothing"]'
play 2 0 -e keep_daily=0
play 2 0 -e policy_type=5 -e recent=false -e keep_daily=1
expect_output "tank/home: the policy is refused: policy_type 5 holds the recent rule (0x4), which recent=False turns off: give one of them"
play 2 0 -e pair_name=..
expect_output "tank/..: policy_lock('tank', '..', exclusive=True) failed: CORE_ERR_BAD_ARGUMENT: bad argument (prefix and name are each one path component"
# A managed host without the binding is told what to install.
PYTHONPATH= play 2 0 -e keep_daily=1
expect_output "Failed to import the required Python library (dravretention (python3-dravretention))"
stored "${set_7/keep_daily=7/keep_daily=9}"

# state: absent removes both records, in check mode it only says so; then there is nothing to do.
play 0 1 --check -e state=absent
stored "${set_7/keep_daily=7/keep_daily=9}"
play 0 1 --diff -e state=absent
expect_output '-{ "prefix": "tank", "name": "home", "posixTz": "Europe/Berlin" }'
stored "dravretention.NOT_CONFIGURED dravretention.NOT_CONFIGURED"
play 0 0 -e state=absent
[ ! -e /usr/drav/etc/dravretention/tank/home ] || fail "state: absent left the pair's directory"

# A policy that keeps nothing, allowed; then the pair is gone again.
play 0 1 -e periodic=true -e allow_prune_all=true -e pair_name=nothing
"$python" -c 'import dravretention as dr
assert dr.get_policy("tank", "nothing") == dr.Policy(policy_type=1)
dr.remove("tank", "nothing")'

# The documentation says what collections say of a module.
ansible-doc -t module drav.retention.dravretention_policy >"$out" 2>&1 || { cat "$out"; fail "ansible-doc failed"; }
for heading in "ADDED IN: version 1.0.0 of drav.retention" "AUTHOR: the dravretention developers" \
               "SEE ALSO:" "check_mode:" "diff_mode:" "- allow_prune_all"; do
    expect_output "$heading"
done
grep -q '^license_file: LICENSE$' "$source_dir/ansible/ansible_collections/drav/retention/galaxy.yml" &&
    [ -s "$source_dir/ansible/ansible_collections/drav/retention/LICENSE" ] ||
    fail "galaxy.yml names no license file"

# A pair with only a zone is removed as well (the library reports that removal as failed).
"$python" -c 'import dravretention as dr; dr.set_timezone("tank", "home", "UTC0")'
play 0 1 -e state=absent
stored "dravretention.NOT_CONFIGURED dravretention.NOT_CONFIGURED"

# A damaged record is replaced by state: present and removed by state: absent; an unmanaged
# damaged zone is left, with a warning.
damage() { printf 'garbage\r\n' >"/usr/drav/etc/dravretention/tank/home/$1"; }
play 0 1 "${policy[@]}"
damage policy
play 0 1 --diff "${policy[@]}"
expect_output "(the stored policy is damaged: get_policy('tank', 'home') failed: CORE_ERR_CORRUPT"
stored "$set_7"
damage timezone
play 0 0 "${policy[@]/timezone=Europe\/Berlin/keep_weekly=0}"
expect_output "tank/home: the stored timezone is damaged"
damage policy
play 0 1 -e state=absent
stored "dravretention.NOT_CONFIGURED dravretention.NOT_CONFIGURED"
echo "playbook_test: every playbook run as expected"
