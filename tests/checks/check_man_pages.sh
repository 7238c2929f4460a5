#!/bin/sh
# The manual: every page renders without a warning; every function that the library exports is
# found by `man 3 FUNCTION` in the built manual tree, whose page shows its prototype; no page is
# left for a function that is not exported; every macro and type of the public header is named
# in a section-3 page.
#   tests/checks/check_man_pages.sh LIBRARY HEADER SOURCE_MAN_DIR MANUAL_TREE
set -eu
library=$1
header=$2
pages=$3
manual=$4
export MANWIDTH=80 LC_ALL=C.UTF-8
status=0
fail() { echo "$*"; status=1; }
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

for page in "$pages"/*.[1-9]; do
    man --warnings -l "$page" >/dev/null 2>"$errors" || fail "$page: man failed"
    [ ! -s "$errors" ] || fail "$page: $(cat "$errors")"
done

functions=$(nm -D --defined-only "$library" | awk '$2 == "T" && $3 ~ /^DRAVRETENTION/ {print $3}')
[ -n "$functions" ] || fail "$library exports no DRAVRETENTION function"
for function in $functions; do
    if ! text=$(man --warnings -M "$manual" 3 "$function" 2>"$errors"); then
        fail "man 3 $function: no page ($(cat "$errors"))"
        continue
    fi
    [ ! -s "$errors" ] || fail "man 3 $function: $(cat "$errors")"
    printf '%s\n' "$text" | grep -q "[ *]$function([^0-9]" || fail "man 3 $function: no prototype"
done
for link in "$manual"/man3/DRAVRETENTION*.3; do
    name=$(basename "$link" .3)
    printf '%s\n' "$functions" | grep -qx "$name" || fail "$link: $name is not exported"
done

# The header's macros (its include guard aside) and type names.
names=$(sed -n -e 's/^#define \([A-Z_][A-Z0-9_]*\).*/\1/p' -e 's/^} \([A-Z_][A-Z0-9_]*\);.*/\1/p' \
            -e 's/^typedef .*(\*\([A-Z_][A-Z0-9_]*\)).*/\1/p' "$header" | grep -vx DRAVRETENTION_H)
for name in $names; do
    cat "$manual"/man3/*.3 | grep -qw "$name" || fail "$header: $name is in no section-3 page"
done

[ $status -eq 0 ] && echo "every page renders cleanly; every exported function, macro and type has its page"
exit $status
