#!/usr/bin/env bash
# Installs a built tree into a scratch prefix and builds two consumers against the installed
# files only: the C example through pkg-config and a C++ program through find_package. Both
# then run in the test sandbox, so the machine's store and lock roots are never touched.
#   tests/scripts/install_consume.sh [BUILD_DIR]      (default: build)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
sandbox=$build/tests/sandbox/drav-sandbox

# Not under /tmp: the sandbox mounts a fresh /tmp, which would hide the prefix.
work=$(mktemp -d "$build/install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "install_consume: $*" >&2; exit 1; }

# The install also makes the store root at its absolute path: inside the sandbox, whose /usr
# is private, while the prefix lies in the build tree.
root_mode=$("$sandbox" sh -c 'cmake --install "$1" --prefix "$2" >"$3" &&
                              stat -c "%a %u %g" /usr/drav/etc/dravretention' \
            sh "$build" "$prefix" "$work/install.log") || fail "cmake --install failed"
[ "$root_mode" = "755 0 0" ] || fail "store root: mode and owner $root_mode, not 755 0 0"
# A staging install puts it under DESTDIR, beside the prefix's files.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/stage.log"
staged=$(stat -c %a "$work/stage/usr/drav/etc/dravretention") || fail "no store root in DESTDIR"
[ "$staged" = 755 ] || fail "staged store root: mode $staged, not 755"
[ -f "$work/stage/usr/lib/tmpfiles.d/dravretention.conf" ] || fail "no tmpfiles entry in DESTDIR"
grep -q '^d /usr/drav/etc/dravretention 0755 root root' \
    "$work/stage/usr/lib/tmpfiles.d/dravretention.conf" || fail "tmpfiles entry lacks the store root"

# What lands where. The library directory is whatever GNUInstallDirs chose (lib or lib64).
libdir=$(dirname "$(find "$prefix" -name libdravretention.so.1 -print -quit)")
[ -n "$libdir" ] && [ "$libdir" != . ] || fail "libdravretention.so.1 not installed"
for f in include/dravretention.h include/dravcore.h share/man/man1/dravretention.1 \
         lib/tmpfiles.d/dravretention.conf share/bash-completion/completions/dravretention \
         share/zsh/site-functions/_dravretention share/fish/vendor_completions.d/dravretention.fish; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
done
for f in libdravretention.so libdravretention.so.1 libdravcore.so libdravcore.so.6 \
         pkgconfig/dravretention.pc cmake/dravretention/dravretentionConfig.cmake; do
    [ -e "$libdir/$f" ] || fail "$f not installed in $libdir"
done
[ -L "$libdir/libdravretention.so" ] || fail "libdravretention.so is not a symlink"
readelf -d "$libdir/libdravretention.so.1" | grep -q 'SONAME.*\[libdravretention\.so\.1\]' ||
    fail "libdravretention.so.1 has the wrong SONAME"
if find "$prefix" -name '*.a' | grep -q .; then fail "a static library was installed"; fi
# The scratch prefix lies inside the build tree, so look for the tree's own directories.
tree=(-e "$source_dir/include" -e "$source_dir/src" -e "$source_dir/core" -e "$build/src"
      -e "$build/core")
if grep -rq "${tree[@]}" "$libdir/cmake" "$libdir/pkgconfig"; then
    fail "the package files refer to the source or build tree"
fi
if cat "$libdir"/cmake/dravretention/*.cmake | grep -v '^ *#' | grep -qi json; then
    fail "the CMake package passes json-c on to its consumers"
fi

# The version of project() reaches the package files and the tool.
version=$(sed -n 's/^project(dravretention VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no version in project()"
grep -q "PACKAGE_VERSION \"$version\"" "$libdir/cmake/dravretention/dravretentionConfigVersion.cmake" ||
    fail "the CMake package does not have version $version"

# The C example through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion dravretention)" = "$version" ] || fail "pkg-config: not version $version"
# A consumer of the shared library needs nothing of json-c, not even its pkg-config file.
case "$(pkg-config --cflags --libs dravretention)" in
    *json*) fail "pkg-config passes json-c on to the consumer" ;;
esac
cc -std=c11 -pedantic -Wall -Wextra -Werror -o "$work/store_and_read" \
    "$source_dir/examples/store_and_read.c" $(pkg-config --cflags --libs dravretention)

# The C++ consumer through find_package, with no way to reach the build tree.
cmake -S "$source_dir/tests/consumer/cpp" -B "$work/cpp" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$work/cpp-configure.log" ||
    { cat "$work/cpp-configure.log"; fail "configuring the C++ consumer failed"; }
cmake --build "$work/cpp" >"$work/cpp-build.log" ||
    { cat "$work/cpp-build.log"; fail "building the C++ consumer failed"; }
if grep -q "${tree[@]}" -e json-c "$work/cpp/compile_commands.json" "$work/cpp/build.ninja"; then
    fail "the C++ consumer compiled with paths outside the installed prefix"
fi

# Run both, resolving the libraries from the prefix only.
run() { LD_LIBRARY_PATH=$libdir "$sandbox" "$@"; }
for program in "$work/store_and_read" "$work/cpp/consumer"; do
    ldd_out=$(LD_LIBRARY_PATH=$libdir ldd "$program")
    grep -q "libdravretention.so.1 => $libdir/" <<<"$ldd_out" || fail "$program: $ldd_out"
done

c_out=$(run "$work/store_and_read") || fail "store_and_read failed: $c_out"
cpp_out=$(run "$work/cpp/consumer") || fail "the C++ consumer failed: $cpp_out"

expect() { # OUTPUT EXPECTED-TEXT
    [ "$1" = "$2" ] || { diff -u <(echo "$2") <(echo "$1") >&2 || true; fail "unexpected output"; }
}
expect "$(grep -v '^stored policy:' <<<"$c_out")" "daily: not retained: snap-2024-03-02
daily: not retained: snap-2024-03-04
daily: not retained: snap-2024-03-06
3 of 10 snapshots not retained, the first: snap-2024-03-02"
grep -q '^stored policy: {.*"daily": *3, *"weekly": *2' <<<"$c_out" ||
    fail "policy not read back: $c_out"
expect "$cpp_out" "hourly: prune h00
hourly: prune h02
pruned 2 of 6: h00 h02"

# The tool, installed beside the libraries, runs from the prefix and loads the installed
# library through its own run path (no LD_LIBRARY_PATH).
[ -x "$prefix/bin/dravretention" ] || fail "the tool dravretention was not installed"
"$source_dir/tests/tool/check_tool_links.sh" "$prefix/bin/dravretention" "$libdir" >/dev/null
tool_out=$("$sandbox" "$prefix/bin/dravretention" --version) ||
    fail "dravretention --version failed"
grep -qF "$version" <<<"$tool_out" || fail "dravretention --version: $tool_out, not $version"
# The man page renders without warnings.
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z -Tutf8 "$prefix/share/man/man1/dravretention.1" 2>&1)
    [ -z "$warnings" ] || fail "man page: $warnings"
fi

[ ! -e /usr/drav ] || fail "/usr/drav exists on this machine: an install escaped its sandbox"

echo "install_consume: installed into a scratch prefix; both consumers built and ran"
