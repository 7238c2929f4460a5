#!/usr/bin/env bash
# ./do COMMAND: the project's set-up, build and test commands (Debian 12, as root or with sudo).
#   deps    install what the build needs that is missing
#   demo    deps, build, and plan a year of snapshots with the shipped example policy
#   test    deps, build, and run the whole test suite
#   asan    deps, build with address and undefined-behaviour sanitizers, and run the suite
#   tsan    deps, build with the thread sanitizer, and run the thread, concurrency and lock tests
#   package deps, then the Debian packages into build/packages (checked with lintian)
#   release deps, Release builds with GCC and with clang (warnings as errors), suite on clang's
#   format  deps, then check that every C and C++ file is as clang-format writes it
#   hardening [quick|long]  fault injection, crashes, concurrency, attackers and fuzzing, with figures
set -euo pipefail
cd "$(dirname "$0")"

# libxml2-utils: xmllint for the tool's SVG; abigail-tools: abidw and abidiff for abi/check.sh;
# tzdata: the zone files that the engine's tests convert in; chromium and python3: the browser
# test renders the tool's pictures and checks the PNGs; clang-format: ./do format;
# python3-dev, python3-cffi: the Python binding; python3-pytest: its tests; python3-setuptools,
# python3-pip, python3-venv: its `pip install` test; ansible-core: the Ansible module's test;
# bash, zsh and fish: the completion tests run each shell; btrfs-progs: the end-to-end test on
# a btrfs file system (examples/btrfs/); nlohmann-json3-dev: the tool's check for a JSON member
# given twice; man-db: the man page check renders every page with man --warnings.
packages=(build-essential cmake ninja-build pkg-config libjson-c-dev libgtest-dev libgmock-dev
          libbenchmark-dev libcli11-dev nlohmann-json3-dev libxml2-utils abigail-tools tzdata
          chromium python3
          clang-format python3-dev python3-cffi python3-pytest python3-setuptools python3-pip
          python3-venv ansible-core bash zsh fish btrfs-progs man-db)
# The Debian package build and its checker, for ./do package; dh-python for python3-dravretention.
package_packages=(debhelper lintian dh-python)
# The second compiler, for ./do release.
release_packages=(clang)
# The thread sanitizer's runtime for GCC, for ./do tsan.
tsan_packages=(libtsan2)
# libFuzzer and the sanitizer runtimes, for ./do hardening.
hardening_packages=(clang libclang-rt-14-dev)

deps() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
}

jobs=$(nproc)

case "${1:-}" in
    deps) deps ;;
    demo)
        deps
        build default
        ./build/tools/dravretention plan --policy examples/plan-policy.json \
            --timezone 'CET-1CEST,M3.5.0,M10.5.0/3' --targets examples/plan-targets.txt \
            --only keep --svg build/plan.svg
        echo "Timeline: build/plan.svg"
        ;;
    test)
        deps
        build default
        ctest --preset default -j "$jobs"
        tests/check_skips.sh build
        ;;
    asan)
        deps
        build asan
        ctest --preset asan -j "$jobs"
        tests/check_skips.sh build-asan
        ;;
    tsan)
        packages+=("${tsan_packages[@]}")
        deps
        build tsan
        ctest --preset tsan -j "$jobs"
        tests/check_skips.sh build-tsan
        ;;
    package)
        packages+=("${package_packages[@]}")
        deps
        packaging/build-debs.sh build/packages
        ;;
    release)
        packages+=("${release_packages[@]}")
        deps
        build release
        build clang
        ctest --preset clang -j "$jobs"
        tests/check_skips.sh build-clang
        ;;
    format)
        deps
        git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
        ;;
    hardening)
        packages+=("${hardening_packages[@]}")
        deps
        build default
        build asan
        build fuzz
        tests/run_hardening.sh "${2:-long}"
        ;;
    *)
        sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
