#!/usr/bin/env bash
# Times a terminal pane against a plain VTE terminal on the same text, in one Xvfb of its own.
#   terminal_throughput.sh [--size MB] [--runs N] [--program PATH] [-- COMMAND ...]
# Makes MB megabytes of mixed text (default 100), starts Xvfb, then either runs each variant N
# times (default 5) and prints every rate and the medians, or, given a COMMAND, runs that with
# DISPLAY set and BENCH_PROGRAM and BENCH_FILE exported, for an outside timer.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=100 runs=5 program="$here/../../build/bin/terminal_throughput"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--size MB] [--runs N] [--program PATH] [-- COMMAND ...]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }

. "$here/xvfb.sh"
"$program" --generate "$work/text" --size "${size}M"
start_xvfb

if [ $# -gt 0 ]; then
  BENCH_PROGRAM="$program" BENCH_FILE="$work/text" "$@"
  exit
fi

for variant in bare kessa; do
  : >"$work/$variant.rates"
  for _ in $(seq "$runs"); do
    line=$("$program" "--$variant" "$work/text")
    echo "$line"
    echo "$line" | awk '{ print $(NF - 1) }' >>"$work/$variant.rates"
  done
done
bare=$(median <"$work/bare.rates") kessa=$(median <"$work/kessa.rates")
awk -v b="$bare" -v k="$kessa" 'BEGIN { printf "median MB/s: bare %.2f, kessa %.2f, kessa/bare %.3f\n", b, k, k / b }'
