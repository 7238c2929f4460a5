#!/bin/sh
# Headers and sources share names: every source FOLDER/NAME.cpp of DIR includes first the header
# FOLDER/NAME.h that it implements, so that what a header declares is found in the source of its
# name. The sources that implement a header of another name by design are matched by the
# patterns after DIR (the C shells of the public header).
#   tests/checks/check_source_names.sh DIR [PATTERN...]
set -eu
dir=$1
shift
cd "$dir"
failures=0
for source in */*.cpp; do
    skip=no
    for pattern in "$@"; do
        # shellcheck disable=SC2254
        case $source in $pattern) skip=yes ;; esac
    done
    [ "$skip" = yes ] && continue
    header=${source%.cpp}.h
    first=$(grep -m1 '^#include' "$source" || true)
    if [ ! -f "$header" ]; then
        echo "check_source_names: $dir/$source has no header $header of its name" >&2
        failures=$((failures + 1))
    elif [ "$first" != "#include \"$header\"" ]; then
        echo "check_source_names: $dir/$source includes first ${first#\#include } rather than" \
             "\"$header\"" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "every source of $dir includes the header of its name first"
