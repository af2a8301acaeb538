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
command -v Xvfb >/dev/null || { echo "$0: needs Xvfb (scripts/setup)" >&2; exit 2; }

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

"$program" --generate "$work/text" --size "${size}M"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1
export HOME="$work" XDG_RUNTIME_DIR="$work"

if [ $# -gt 0 ]; then
  BENCH_PROGRAM="$program" BENCH_FILE="$work/text" "$@"
  exit
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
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
