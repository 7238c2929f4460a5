/* Both public headers compile as C11; the records have the interface's layout. */
#include <stddef.h>
#include <stdio.h>

#include "dravretention.h"

/* Pins the sizes, field offsets and constants of the public headers at compile time, then makes a
   few calls from plain C, so a changed layout stops the build before anything runs. */
_Static_assert(sizeof(RETENTION_POLICY) == 28, "RETENTION_POLICY is 28 bytes");
_Static_assert(sizeof(RETENTION_TARGET) == 280, "RETENTION_TARGET is 280 bytes");
/* These offsets also fix the room of each field: 8 bytes for time, 4 for each lock, and 272 + 8 =
   280 for caller_data. */
_Static_assert(offsetof(RETENTION_TARGET, time) == 256, "time at 256");
_Static_assert(offsetof(RETENTION_TARGET, user_lock) == 264, "user_lock at 264");
_Static_assert(offsetof(RETENTION_TARGET, app_lock) == 268, "app_lock at 268");
_Static_assert(offsetof(RETENTION_TARGET, caller_data) == 272, "caller_data at 272");
_Static_assert(offsetof(SZLIST, count) == 0, "count first");
_Static_assert(sizeof(RETENTION_POLICY_CHECK) == 8, "RETENTION_POLICY_CHECK is 8 bytes");
_Static_assert(sizeof(RETENTION_PLAN_CHECK) == 20, "RETENTION_PLAN_CHECK is 20 bytes");
_Static_assert(RETENTION_TZ_BUF_SIZE == 80, "timezone buffers hold 80 bytes");
_Static_assert(CORE_LOCK_SHARED == 0 && CORE_LOCK_EXCLUSIVE == 1, "lock modes 0 and 1");

int main(void) {
    char *path = DRAVRETENTIONConfigFileGet("/r", "p", "n", "policy");
    int ok = path != NULL && DLIBCErrGet() == 0;
    DLIBCStrPut(path);
    const RETENTION_POLICY off = {0};
    /* Both fields start at 1, so a zero in problems shows that the call wrote its result. */
    RETENTION_POLICY_CHECK check = {1, 1};
    ok = ok && DRAVRETENTIONCheckPolicy(&off, 0, &check) == 0 && check.problems == 0;
    puts(ok ? "C interface ok" : "C interface broken");
    return ok ? 0 : 1;
}
