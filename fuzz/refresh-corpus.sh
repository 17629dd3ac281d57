#!/usr/bin/env bash
# Grows the committed seed corpora: fuzzes each target, instrumented (the fuzz
# preset), from its committed corpus for SECONDS, then merges and minimises
# the old and the new inputs (-merge=1) into fuzz/corpus/TARGET. Prints per
# target the run's executions and libFuzzer's coverage of the corpus before
# and after ("INITED cov:" edges, "ft:" features). Review and commit the result.
#
#   fuzz/refresh-corpus.sh [SECONDS=300] [TARGET...]    (targets: conversion dialogue deep)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || targets=(conversion dialogue deep)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/pti-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT

# coverage FUZZER CORPUS LOG: "cov: N ft: N corp: N/Nb" of a run over CORPUS
# alone, logged to LOG. If the run fails (an input of CORPUS crashes, leaks or
# times out) it prints the log's last lines and returns 1; libFuzzer writes the
# input beside LOG.
coverage() {
    local artifacts
    artifacts=$(dirname "$3")/
    if ! "$1" -runs=0 -artifact_prefix="$artifacts" "$2" >"$3" 2>&1 || ! grep -q 'INITED' "$3"; then
        tail -40 "$3" >&2
        echo "$(basename "$1"): the run over $2 failed; its log is $3" >&2
        return 1
    fi
    grep -m1 'INITED' "$3" | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/'
}

for target in "${targets[@]}"; do
    fuzzer=build/fuzz/fuzz/${target}_fuzzer
    corpus=fuzz/corpus/$target
    mkdir -p "$work/$target/found" "$work/$target/merged"
    before=$(coverage "$fuzzer" "$corpus" "$work/$target/before.log") || { trap - EXIT; exit 1; }
    if ! (cd "$work/$target" && "$OLDPWD/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 found "$OLDPWD/$corpus" >log 2>&1); then
        tail -40 "$work/$target/log"
        echo "$target: the fuzzer failed; its input is kept as $work/$target/crash-*" >&2
        trap - EXIT
        exit 1
    fi
    executions=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$work/$target/log")
    "$fuzzer" -merge=1 "$work/$target/merged" "$corpus" "$work/$target/found" >"$work/$target/merge.log" 2>&1
    rm -f "$corpus"/*
    cp "$work/$target/merged"/* "$corpus"/
    after=$(coverage "$fuzzer" "$corpus" "$work/$target/after.log") || { trap - EXIT; exit 1; }
    echo "$target: $seconds s, $executions executions; corpus before: $before; after: $after"
done
