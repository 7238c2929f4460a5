#!/bin/sh
# The folders of DIR include each other's headers ("plan/plan.h") in one direction only: the
# graph of which folder includes which has no cycle (a file at the top of DIR, such as the
# tool's main.cpp, stands above every folder). Prints the edges, then tsort's order or
# the loop it found.
#   tests/checks/check_folder_cycles.sh DIR
set -eu
cd "$1"
edges=$(grep -rHo '^#include "[a-z_]*/' --include='*.cpp' --include='*.h' . |
    grep '^\./[a-z_]*/' |
    sed 's|^\./\([a-z_]*\)/[^:]*:#include "\([a-z_]*\)/$|\1 \2|' |
    awk '$1 != $2' | sort -u)
printf '%s\n' "$edges"
# tsort lists a folder before the folders it includes; on a cycle it names the folders in it.
if ! order=$(printf '%s\n' "$edges" | tsort 2>&1); then
    echo "check_folder_cycles: the folders of $1 include each other in a cycle:" >&2
    printf '%s\n' "$order" >&2
    exit 1
fi
echo "order:" $order
