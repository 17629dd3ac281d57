#!/usr/bin/env bash
# What the deep fuzzer's corpus reaches of the conversion, beside the unit
# tests: builds both with clang's source-based coverage in BUILD (a fresh
# temporary directory by default), replays fuzz/corpus/deep and runs
# unit_tests, and prints the line and branch coverage of the conversion,
# src/conversion/, from each and from both, then the lines and branches that
# neither reaches.
#
#   fuzz/coverage.sh [BUILD]    (needs clang++, llvm-profdata-14, llvm-cov-14)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-$(mktemp -d "${TMPDIR:-/tmp}/pti-coverage.XXXXXX")}
mkdir -p "$build"
flags="-fprofile-instr-generate -fcoverage-mapping"
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DPTI_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" &&
    cmake --build "$build" --target unit_tests deep_replay; } >"$build/build.log" 2>&1; then
    tail -20 "$build/build.log"
    exit 1
fi

source=src/conversion
LLVM_PROFILE_FILE="$build/unit.profraw" "$build/tests/unit_tests" >/dev/null
LLVM_PROFILE_FILE="$build/deep.profraw" "$build/fuzz/deep_replay" fuzz/corpus/deep >/dev/null
llvm-profdata-14 merge -o "$build/unit.profdata" "$build/unit.profraw"
llvm-profdata-14 merge -o "$build/deep.profdata" "$build/deep.profraw"
llvm-profdata-14 merge -o "$build/both.profdata" "$build/unit.profraw" "$build/deep.profraw"

objects=("$build/tests/unit_tests" -object "$build/fuzz/deep_replay")
for run in deep unit both; do
    echo "== $run"
    llvm-cov-14 report -instr-profile "$build/$run.profdata" "${objects[@]}" "$source" |
        sed -n '1p;/^conversion\//p;/^TOTAL/p'
done

# Lines with a count of 0, and branches one way of which was never taken,
# each under its line.
echo "== reached by neither"
llvm-cov-14 show -instr-profile "$build/both.profdata" "${objects[@]}" "$source" -show-branches=count \
    -show-line-counts -use-color=false >"$build/both.txt"
awk '
    /^\/.*:$/ {
        print "in " $0
        next
    }
    match($0, /^ *[0-9]+\|/) {
        number = substr($0, 1, RLENGTH - 1) + 0
        rest = substr($0, RLENGTH + 1)
        count = substr(rest, 1, index(rest, "|") - 1)
        text = substr(rest, index(rest, "|") + 1)
        if (count ~ /^ *0$/)
            show()
        next
    }
    /Branch \(/ && (/True: 0,/ || /False: 0\]/) {
        show()
        sub(/^ *\| */, "")
        print "    " $0
    }
    function show() {
        if (shown != number)
            print "line " number ": " text
        shown = number
    }
' "$build/both.txt"
echo "(the annotated source: $build/both.txt)"
