#!/usr/bin/env bash
# Whole-process benchmark of postfix-to-infix, side by side with the hold-all
# yardstick and the string-stack baseline, on generated expressions.
#
#   bench/run.sh [MEGABYTES=50] [RUNS=3]
#
# Prints per shape the best wall time of RUNS (the program and the yardstick
# taking turns), the ratio of the two, the peak resident memory per input
# byte, and whether the output matched the expected length and checksum.
set -euo pipefail
cd "$(dirname "$0")/.."
megabytes=${1:-50}
runs=${2:-3}
length=$((megabytes * 1000000 + 1))

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench
program=build/bench/postfix-to-infix
work=$(mktemp -d "${TMPDIR:-/tmp}/pti-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# best INPUT COMMAND-A COMMAND-B: runs A and B in turn, RUNS times each, and
# prints A's best time and peak, then B's.
best() {
    local ta=1e9 tb=1e9 pa=0 pb=0 t p
    for ((run = 0; run < runs; run++)); do
        read -r t p < <("$bin/measure" 1 "$1" "$2")
        ta=$(awk -v a="$ta" -v b="$t" 'BEGIN { print (b < a ? b : a) }'); ((p > pa)) && pa=$p
        read -r t p < <("$bin/measure" 1 "$1" "$3")
        tb=$(awk -v a="$tb" -v b="$t" 'BEGIN { print (b < a ? b : a) }'); ((p > pb)) && pb=$p
    done
    echo "$ta $pa $tb $pb"
}

check() { # check COMMAND INPUT EXPECTED-CKSUM
    local got
    got=$("$1" <"$2" | cksum)
    [[ $got == "$3" ]] && echo ok || echo "MISMATCH ($got, expected $3)"
}

echo "$(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores;" \
    "$(c++ --version | head -1); Release (-O3 -DNDEBUG); best of $runs"
echo
printf '%-9s %10s %10s %8s %8s %8s  %s\n' shape "bytes" "program s" "yard s" ratio "B/byte" check
for shape in left right balanced random; do
    "$bin/generate" "$shape" "$length" >"$work/in"
    expected=$("$bin/generate" "$shape" "$length" --expect | cksum)
    verdict=$(check "$program" "$work/in" "$expected")
    read -r time peak yard _ < <(best "$work/in" "$program" "$bin/yardstick")
    bytes=$(stat -c %s "$work/in")
    awk -v s="$shape" -v b="$bytes" -v t="$time" -v y="$yard" -v p="$peak" -v c="$verdict" \
        'BEGIN { printf "%-9s %10d %10.4f %10.4f %8.2f %8.2f  %s\n", s, b, t, y, t / y, p / b, c }'
done

# The string-stack method is quadratic on chains; compare at 300 KB.
echo
printf '%-9s %10s %10s %10s %8s\n' shape bytes "program s" "baseline s" speedup
for shape in left right; do
    "$bin/generate" "$shape" 300001 >"$work/small"
    expected=$("$bin/generate" "$shape" 300001 --expect | cksum)
    [[ $(check "$bin/baseline" "$work/small" "$expected") == ok ]] || echo "baseline output mismatch"
    read -r base _ < <("$bin/measure" 1 "$work/small" "$bin/baseline")
    read -r time _ < <("$bin/measure" "$runs" "$work/small" "$program")
    awk -v s="$shape" -v t="$time" -v b="$base" 'BEGIN { printf "%-9s %10d %10.4f %10.4f %8.0f\n", s, 300001, t, b, b / t }'
done
