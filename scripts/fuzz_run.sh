#!/usr/bin/env bash
# Runs a built fuzz target for a while:
#   bash scripts/fuzz_run.sh <target program> <seconds> [<seed folder>] [libFuzzer options...]
# What it finds goes into a fresh folder (removed afterwards), never into the
# seeds; an input that crashes it is kept in the current folder as
# crash-<sha1> (leak-, timeout-, oom-). The status is libFuzzer's: 0 when
# nothing was found.
set -euo pipefail
target=$1
seconds=$2
shift 2
seeds=()
if [ $# -gt 0 ] && [ -d "$1" ]; then
  seeds=("$1")
  shift
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
  "$@" "$work" "${seeds[@]}" || status=$?
exit "$status"
