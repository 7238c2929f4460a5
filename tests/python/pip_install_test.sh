#!/usr/bin/env bash
# tests/python/pip_install_test.sh SOURCE_DIR BUILD_DIR PYTHON: installs the Python binding with
# `pip install --no-build-isolation .` from a copy of the source tree into a fresh virtual
# environment (no package index), linked against BUILD_DIR's libraries, and uses it. Run it in
# drav-sandbox: it stores a policy.
set -euo pipefail
source_dir=$1 build=$2 python=$3
work=$(mktemp -d /tmp/pip-install.XXXXXX)
fail() { echo "pip_install_test: $*" >&2; exit 1; }

# The files that git knows of, as a source release holds them: only where SOURCE_DIR is a work
# tree's top, since a copy of the tree inside another checkout (build-mutations/src, say) lies
# there untracked or ignored, and git would list none of its files.
mkdir "$work/src"
if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(cd "$source_dir" && pwd -P)" ]; then
    (cd "$source_dir" && git ls-files -co --exclude-standard -z) |
        (cd "$source_dir" && tar --null -T - -cf -) | tar -C "$work/src" -xf -
else
    tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$work/src" -xf -
fi
# Debian's setuptools and cffi come from the system's site packages, pip too.
"$python" -m venv --system-site-packages --without-pip "$work/venv"
(cd "$work/src" && LDFLAGS="-L$build/src -L$build/core" \
    "$work/venv/bin/python" -m pip install --no-build-isolation --no-index . >"$work/pip.log" 2>&1) ||
    { cat "$work/pip.log"; fail "pip install failed"; }
[ ! -e "$work/src/python/dravretention.egg-info" ] || fail "pip wrote into the source tree"

cd "$work"
version=$(sed -n 's/^project(dravretention VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
LD_LIBRARY_PATH="$build/src:$build/core" "$work/venv/bin/python" - "$work/venv" "$version" <<'PY'
import pathlib
import sys

import dravretention as dr

package = pathlib.Path(dr.__file__).parent
assert str(package).startswith(sys.argv[1]), package
assert dr.__version__ == sys.argv[2], (dr.__version__, sys.argv[2])
assert (package / "py.typed").is_file(), "py.typed is not installed"
dr.set_policy("tank", "home", dr.Policy(policy_type=1, keep_daily=7))
assert dr.get_policy("tank", "home") == dr.Policy(policy_type=1, keep_daily=7)
print("pip_install_test: installed into", package)
PY
