#!/usr/bin/env bash
# ./do COMMAND: the project's set-up, build and test commands (Debian 12, as root or with sudo).
#   deps [COMMAND]  install what any of these commands needs that is missing (or only COMMAND)
#   demo    deps, build, and plan a year of snapshots with the shipped example policy
#   test    deps, build, and run the whole test suite
#   asan    deps, build with address and undefined-behaviour sanitizers, and run the suite
#   tsan    deps, build with the thread sanitizer, and run the thread, concurrency and lock tests
#   package deps, then the Debian packages into build/packages (checked with lintian)
#   release deps, Release builds with GCC and with clang (warnings as errors), suite on clang's
#   format  check that every C and C++ file is as clang-format writes it (installs clang-format)
#   tidy    clang-tidy's checks (.clang-tidy) over the library, the tool and the core
#   coverage deps, a build with clang's coverage, the suite, and its line and branch figures
#   hardening [quick|long]  fault injection, crashes, concurrency, attackers and fuzzing, with figures
set -euo pipefail
cd "$(dirname "$0")"

# Each command installs only what it needs. The build: the compilers, CMake and Ninja, json-c,
# GoogleTest, Google Benchmark, CLI11; nlohmann-json3-dev: the tool's check for a JSON member given
# twice; python3-dev, python3-cffi: the Python binding, built by default.
build_packages=(build-essential cmake ninja-build pkg-config libjson-c-dev libgtest-dev libgmock-dev
                libbenchmark-dev libcli11-dev nlohmann-json3-dev python3-dev python3-cffi)
# What the suite uses besides the build. libxml2-utils: xmllint for the tool's SVG; abigail-tools:
# abidw and abidiff for abi/check.sh; tzdata: the zone files that the engine's tests convert in;
# chromium and python3: the browser test renders the tool's pictures and checks the PNGs;
# python3-pytest: the binding's tests; python3-setuptools, python3-pip, python3-venv: its
# `pip install` test; ansible-core: the Ansible module's test; bash, zsh and fish: the completion
# tests run each shell; btrfs-progs: the end-to-end test on a btrfs file system (examples/btrfs/);
# e2fsprogs and strace: the dated backups' end-to-end test on ext4, which strace kills half way;
# man-db: the man page check renders every page with man --warnings.
test_packages=(libxml2-utils abigail-tools tzdata chromium python3 python3-pytest
               python3-setuptools python3-pip python3-venv ansible-core bash zsh fish btrfs-progs
               e2fsprogs strace man-db)
# ./do format needs nothing else.
format_packages=(clang-format)
# ./do tidy, with the build's packages (it reads the build's compile commands).
tidy_packages=(clang-tidy)
# The Debian package build and its checker, for ./do package; dh-python for python3-dravretention.
package_packages=(debhelper lintian dh-python)
# The second compiler, for ./do release.
release_packages=(clang)
# The thread sanitizer's runtime for GCC, for ./do tsan.
tsan_packages=(libtsan2)
# clang's coverage runtime and the tools that read its counts (llvm-profdata, llvm-cov), for
# ./do coverage.
coverage_packages=(clang libclang-rt-14-dev llvm-14)
# libFuzzer and the sanitizer runtimes, for ./do hardening.
hardening_packages=(clang libclang-rt-14-dev)

# deps PACKAGE...: installs those of the packages that are missing.
deps() {
    local missing=()
    for p in "$@"; do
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

# The library, the tool, the platform core and, through them, the headers of common/ (tests/ is
# not held to these checks). Each file's findings are printed together; any fails.
tidy() {
    cmake --preset default >/dev/null  # build/compile_commands.json
    # The compile commands are GCC's: clang-tidy's parser skips the warning flags it lacks. The
    # headers checked are those of this tree's src/, tools/, core/ and common/, wherever it lies; a
    # layer of src/ reaches src/'s headers through its view in the build (src/CMakeLists.txt).
    local top
    top=$(pwd | sed 's/[][\.*^$+?(){}|]/\\&/g')
    git ls-files -z 'src/*.cpp' 'tools/*.cpp' 'core/*.cpp' |
        TIDY_HEADERS="^$top/(src|tools|core|common|build/src/layer_views/[^/]+)/" \
        xargs -0 -n 1 -P "$jobs" sh -c \
        'out=$(clang-tidy -p build --quiet --header-filter="$TIDY_HEADERS" \
                   --extra-arg=-Wno-unknown-warning-option "$1" 2>&1) ||
         { printf "%s\n" "$out" | grep -v " warnings\{0,1\} generated\.$"; exit 1; }' tidy
}

# The tests' sandbox gives them a fresh, empty /tmp/dravretention and /usr/drav/etc: a checkout in
# either would vanish from its own tests (one anywhere else, below /tmp too, is kept visible).
testable_checkout() {
    case "$(pwd -P)/" in
        /tmp/dravretention/* | /usr/drav/etc/*)
            echo "do: the checkout $(pwd -P) lies in a root that the tests make fresh and empty" \
                 "(/tmp/dravretention, /usr/drav/etc): clone it elsewhere to test it" >&2
            exit 1
            ;;
    esac
}

jobs=$(nproc)
suite=("${build_packages[@]}" "${test_packages[@]}")

case "${1:-}" in
    deps)
        case "${2:-}" in
            '') deps "${suite[@]}" "${format_packages[@]}" "${tidy_packages[@]}" ;;
            coverage) deps "${suite[@]}" "${coverage_packages[@]}" ;;
            hardening) deps "${suite[@]}" "${hardening_packages[@]}" ;;
            *) echo "usage: ./do deps [coverage|hardening]" >&2; exit 2 ;;
        esac
        ;;
    demo)
        deps "${build_packages[@]}"
        build default
        ./build/tools/dravretention plan --policy examples/plan-policy.json \
            --timezone 'CET-1CEST,M3.5.0,M10.5.0/3' --targets examples/plan-targets.txt \
            --only keep --svg build/plan.svg
        echo "Timeline: build/plan.svg"
        ;;
    test)
        testable_checkout
        deps "${suite[@]}"
        build default
        ctest --preset default -j "$jobs"
        tests/scripts/check_skips.sh build
        ;;
    asan)
        testable_checkout
        deps "${suite[@]}"
        build asan
        ctest --preset asan -j "$jobs"
        tests/scripts/check_skips.sh build-asan
        ;;
    tsan)
        testable_checkout
        deps "${suite[@]}" "${tsan_packages[@]}"
        build tsan
        ctest --preset tsan -j "$jobs"
        tests/scripts/check_skips.sh build-tsan
        ;;
    package)
        deps "${suite[@]}" "${package_packages[@]}"
        packaging/build-debs.sh build/packages
        ;;
    release)
        testable_checkout
        deps "${suite[@]}" "${release_packages[@]}"
        build release
        build clang
        ctest --preset clang -j "$jobs"
        tests/scripts/check_skips.sh build-clang
        ;;
    coverage)
        testable_checkout
        deps "${suite[@]}" "${coverage_packages[@]}"
        # The counts of this run alone, with the build's own run of the tool: it writes the
        # completion scripts that the completion tests run.
        rm -rf build-coverage/profiles build-coverage/tools/completion
        build coverage
        ctest --preset coverage -j "$jobs"
        tests/scripts/check_skips.sh build-coverage
        tests/scripts/coverage_report.sh build-coverage
        ;;
    format)
        deps "${format_packages[@]}"
        git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
        ;;
    tidy)
        deps "${build_packages[@]}" "${tidy_packages[@]}"
        tidy
        ;;
    hardening)
        testable_checkout
        deps "${suite[@]}" "${hardening_packages[@]}"
        build default
        build asan
        build fuzz
        tests/scripts/run_hardening.sh "${2:-long}"
        ;;
    *)
        sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
