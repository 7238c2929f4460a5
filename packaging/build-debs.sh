#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree (dpkg-buildpackage writes beside
# the tree it builds, and debhelper into it), checks them with lintian, and puts the .deb files
# into OUT_DIR.   packaging/build-debs.sh [OUT_DIR]      (default: build/packages)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source_dir/build/packages}
version=$(sed -n 's/^project(dravretention VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "build-debs: no version in project()" >&2; exit 1; }

work=$source_dir/build/package-build
tree=$work/dravretention-$version
rm -rf "$work"
mkdir -p "$tree" "$out"
# The files that git knows of, committed or not; any tree without build directories otherwise.
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source_dir" && git ls-files -co --exclude-standard -z) |
        (cd "$source_dir" && tar --null -T - -cf -) | tar -C "$tree" -xf -
else
    tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$tree" -xf -
fi
cp -r "$source_dir/packaging/debian" "$tree/debian"
# The changelog carries the version of project(), dated by the last commit when there is one.
date=$(git -C "$source_dir" log -1 --format=%aD 2>/dev/null || date -R)
cat >"$tree/debian/changelog" <<CHANGELOG
dravretention ($version) unstable; urgency=medium

  * Release $version.

 -- $(sed -n 's/^Maintainer: //p' "$tree/debian/control")  $date
CHANGELOG

(cd "$tree" && DEB_BUILD_OPTIONS="noddebs nocheck parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1) ||
    { tail -40 "$work/build.log" >&2; echo "build-debs: dpkg-buildpackage failed" >&2; exit 1; }

# Errors fail the build; warnings and the rest are shown.
lintian --display-info --fail-on error "$work"/*.changes 2>&1 | tee "$work/lintian.txt"
rm -f "$out"/*.deb
mv "$work"/*.deb "$work/lintian.txt" "$out"/
(cd "$out" && for deb in *.deb; do
    printf '%-50s %8s bytes, installed %5s KiB\n' "$deb" "$(stat -c %s "$deb")" \
        "$(dpkg-deb -f "$deb" Installed-Size)"
done) | tee "$out/packages.txt"
