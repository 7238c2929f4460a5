#!/bin/sh
# The tool is a client of the shared library: ldd resolves libdravretention.so.1 into LIBDIR,
# its retention calls are dynamic references to exported functions, and it carries no copy of
# the library's internals.
#   tests/tool/check_tool_links.sh TOOL LIBDIR
set -eu
tool=$1
libdir=$(cd "$2" && pwd)
fail() { echo "check_tool_links: $tool: $*" >&2; exit 1; }
ldd_out=$(ldd "$tool")
loaded=$(echo "$ldd_out" | sed -n 's/^[[:space:]]*libdravretention\.so\.1 => \([^ ]*\) .*/\1/p')
[ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$libdir/libdravretention.so.1")" ] ||
    fail "does not load libdravretention.so.1 from $libdir:
$ldd_out"
nm -D --undefined-only "$tool" | grep -q ' DRAVRETENTIONPlanTargets$' ||
    fail "does not call DRAVRETENTIONPlanTargets from the library"
if nm -C "$tool" | grep -q 'dravretention::'; then
    fail "holds the library's internal functions: $(nm -C "$tool" | grep 'dravretention::' | head -3)"
fi
echo "check_tool_links: $tool uses $libdir/libdravretention.so.1"
