#!/bin/sh
# The two libraries export exactly the functions of the C interface, nothing more or less.
set -eu
core=$1
retention=$2
exports() { nm -D --defined-only "$1" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort; }
expected_core='DLIBCErrGet DLIBCErrSetEx DLIBCFileAddSection DLIBCFileGetSection
DLIBCFileLockByFile DLIBCFileSetSection DLIBCFileUnlockByFile DLIBCStrGet DLIBCStrPut
DLIBCSzHashAlloc DLIBCSzHashFree DLIBCSzHashGetValue DLIBCSzHashSetValue DLIBCSzListAlloc
DLIBCSzListFree DLIBCSzListGet DLIBCSzListPush'
expected_retention='DRAVRETENTIONCheckPlan DRAVRETENTIONCheckPolicy DRAVRETENTIONCheckTargetIds
DRAVRETENTIONCheckTimezone DRAVRETENTIONConfigDirGet DRAVRETENTIONConfigFileGet
DRAVRETENTIONDescribePolicyProblem DRAVRETENTIONDescribeTimezone
DRAVRETENTIONEnsureConfigDirectories DRAVRETENTIONEnsureSection DRAVRETENTIONErrorName DRAVRETENTIONGetProblemName DRAVRETENTIONGetPolicyInfo
DRAVRETENTIONGetPolicyTimezone DRAVRETENTIONJsonGetPolicyInfo DRAVRETENTIONJsonGetPolicyTimezone
DRAVRETENTIONJsonSetPolicyInfo DRAVRETENTIONJsonSetPolicyTimezone DRAVRETENTIONJsonStrToPolicy
DRAVRETENTIONJsonStrToPolicyTimezone DRAVRETENTIONPlanTargets DRAVRETENTIONPlanTargetsWithin DRAVRETENTIONPolicyLock DRAVRETENTIONPolicyTimezoneToJsonStr
DRAVRETENTIONPolicyToJsonStr DRAVRETENTIONRemovePolicy DRAVRETENTIONRenamePolicy
DRAVRETENTIONRunPoliciesByIds DRAVRETENTIONRunPolicy DRAVRETENTIONRunPolicyWithin DRAVRETENTIONSetPolicyInfo
DRAVRETENTIONSetPolicyTimezone DRAVRETENTIONTimezoneLock DRAVRETENTIONUnlock'
status=0
check() {
    want=$(echo "$2" | tr ' ' '\n' | grep -v '^$' | sort)
    have=$(exports "$1")
    if [ "$want" != "$have" ]; then
        echo "exports of $1 differ from the interface:"
        diff -u /dev/fd/3 /dev/fd/4 3<<W 4<<H || true
$want
W
$have
H
        status=1
    fi
}
check "$core" "$expected_core"
check "$retention" "$expected_retention"
[ $status -eq 0 ] && echo "exports match the interface"
exit $status
