#!/usr/bin/env bash
# Whole-process benchmark of postfix-to-infix, side by side with the lean
# yardstick (holds the input and writes as many bytes, converting nothing) and
# the string-stack baseline, on generated expressions.
#
#   bench/run.sh [--pin P,F,D] [MEGABYTES=50] [ROUNDS=5]    the table: per shape, files and pipes
#   bench/run.sh [--pin P,F,D] --scaling CSV                time against size, 1 KB to 100 MB, into CSV
#
# --pin puts every measured program (the program, the yardstick, the
# baseline, the build before) on CPU P, the process that feeds its input
# pipe on CPU F and the one that drains its output pipe on CPU D, "-" for
# one left unpinned; each may be a range of CPUs, such as 4-7 (the program
# converts on as many threads as it has CPUs). The first line says where
# each ran.
#
# PTI_PROGRAM=PATH measures another build of the program against the same
# yardstick; PTI_BEFORE=PATH adds a second build to every round, with its own
# ratio and peak columns, so that two revisions are compared in one run.
#
# The table gives per shape and kind of standard input and output the median
# of the per-round ratios program / yardstick (each round runs the two in
# turn), the minimum times, the peak resident memory per input byte of both,
# and whether the program's output matched the expected one; it exits 1 on a
# mismatch. Then the string-stack baseline on 300 KB chains.
set -euo pipefail
cd "$(dirname "$0")/.."

pin=
if [[ ${1:-} == --pin ]]; then
    pin=${2:?usage: bench/run.sh --pin PROGRAM,FEEDER,DRAINER ...}
    shift 2
fi
measure() { "$bin/measure" ${pin:+--pin "$pin"} "$@"; }

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench/bench
program=${PTI_PROGRAM:-build/bench/postfix-to-infix}
work=$(mktemp -d "${TMPDIR:-/tmp}/pti-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

check() { # check COMMAND INPUT SHAPE LENGTH: ok, or MISMATCH
    local got expected
    got=$("$1" <"$2" | cksum)
    expected=$("$bin/generate" "$3" "$4" --expect | cksum)
    [[ $got == "$expected" ]] && echo ok || echo MISMATCH
}

machine() {
    echo "$(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores;" \
        "$(c++ --version | head -1); Release (-O3 -DNDEBUG)"
}

cpus() { # where the program, the feeder and the drainer ran
    local all
    all=$(taskset -cp $$ | sed 's/.*: //')
    if [[ -z $pin ]]; then
        echo "unpinned: program, feeder and drainer on CPUs $all"
    else
        IFS=, read -r p f d <<<"$pin"
        on() {
            if [[ $1 == - || -z $1 ]]; then echo "CPUs $all (unpinned)"; elif [[ $1 == *-* ]]; then echo "CPUs $1"; else echo "CPU $1"; fi
        }
        echo "program on $(on "$p"), feeder on $(on "$f"), drainer on $(on "$d")"
    fi
}

if [[ ${1:-} == --scaling ]]; then
    csv=${2:?usage: bench/run.sh --scaling CSV}
    echo "shape,bytes,command,seconds" >"$csv"
    cpus
    for shape in left right balanced random; do
        baseline=yes
        for length in 1001 3001 10001 30001 100001 300001 1000001 3000001 10000001 30000001 100000001; do
            "$bin/generate" "$shape" "$length" >"$work/in"
            [[ $(check "$program" "$work/in" "$shape" "$length") == ok ]] || { echo "MISMATCH: $shape $length"; exit 1; }
            bytes=$(stat -c %s "$work/in")
            commands=("$program" "$bin/yardstick")
            [[ $baseline == yes ]] && commands+=("$bin/baseline")
            for command in "${commands[@]}"; do
                best=
                for _ in 1 2 3; do
                    read -r time _ < <(measure file "$work/in" "$command")
                    best=$(awk -v a="${best:-1e9}" -v b="$time" 'BEGIN { print (b < a ? b : a) }')
                done
                echo "$shape,$bytes,$(basename "$command"),$best" >>"$csv"
                # The baseline stops once it takes more than 3 s, about 10 s at most
                # for the last size: the next ones would take minutes.
                [[ $command == "$bin/baseline" ]] && awk -v t="$best" 'BEGIN { exit !(t > 3) }' && baseline=no
            done
            echo "$shape $bytes done" >&2
        done
    done
    echo "wrote $csv"
    exit 0
fi

megabytes=${1:-50}
rounds=${2:-5}
length=$((megabytes * 1000000 + 1))
echo "$(machine); $rounds rounds"
cpus
echo
before=${PTI_BEFORE:-}
printf '%-9s %-5s %10s %8s %10s %10s %9s %9s  %-5s' shape io bytes ratio "program s" "yard s" "B/byte" "yard B/b" check
[[ -n $before ]] && printf ' %8s %9s' "before" "B/byte"
echo
status=0
for shape in left right balanced random; do
    "$bin/generate" "$shape" "$length" >"$work/in"
    bytes=$(stat -c %s "$work/in")
    verdict=$(check "$program" "$work/in" "$shape" "$length")
    [[ $verdict == ok ]] || status=1
    for io in file pipe; do
        : >"$work/rounds"
        for ((round = 0; round < rounds; round++)); do
            read -r tp pp < <(measure "$io" "$work/in" "$program")
            read -r ty py < <(measure "$io" "$work/in" "$bin/yardstick")
            tb=1 pb=0
            [[ -n $before ]] && read -r tb pb < <(measure "$io" "$work/in" "$before")
            echo "$tp $pp $ty $py $tb $pb" >>"$work/rounds"
        done
        median() { # median COLUMN: of the per-round ratios of COLUMN to the yardstick
            awk -v c="$1" '{ print $c / $3 }' "$work/rounds" | sort -g |
                awk '{ r[NR] = $1 } END { print NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'
        }
        median=$(median 1)
        beforeMedian=$(median 5)
        awk -v s="$shape" -v io="$io" -v b="$bytes" -v c="$verdict" -v m="$median" -v bm="$beforeMedian" \
            -v withBefore="${before:+1}" '
            NR == 1 || $1 < tp { tp = $1 }
            NR == 1 || $3 < ty { ty = $3 }
            $2 > pp { pp = $2 }
            $4 > py { py = $4 }
            $6 > pb { pb = $6 }
            END {
                printf "%-9s %-5s %10d %8.2f %10.4f %10.4f %9.3f %9.3f  %-5s", s, io, b, m, tp, ty, pp / b, py / b, c
                if (withBefore) printf " %8.2f %9.3f", bm, pb / b
                printf "\n"
            }' "$work/rounds"
    done
done

# The string-stack method is quadratic on chains; compare at 300 KB.
echo
printf '%-9s %10s %10s %10s %8s\n' shape bytes "program s" "baseline s" speedup
for shape in left right; do
    "$bin/generate" "$shape" 300001 >"$work/small"
    [[ $(check "$bin/baseline" "$work/small" "$shape" 300001) == ok ]] || { echo "baseline output mismatch"; status=1; }
    read -r base _ < <(measure file "$work/small" "$bin/baseline")
    best=1e9
    for ((round = 0; round < rounds; round++)); do
        read -r time _ < <(measure file "$work/small" "$program")
        best=$(awk -v a="$best" -v b="$time" 'BEGIN { print (b < a ? b : a) }')
    done
    awk -v s="$shape" -v t="$best" -v b="$base" 'BEGIN { printf "%-9s %10d %10.4f %10.4f %8.0f\n", s, 300001, t, b, b / t }'
done
exit $status
