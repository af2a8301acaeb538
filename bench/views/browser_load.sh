#!/usr/bin/env bash
# Times page loads in a browser pane against a plain WebKit web view, in one Xvfb of its own,
# on a page from tests/support/page_server.py.
#   browser_load.sh [--loads N] [--runs N] [--program PATH]
# Each variant runs N times (default 5), each run N loads (default 20) after one warm-up load;
# prints every run's median and the medians' median for both, and their ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
loads=20 runs=5 program="$here/../../build/bin/browser_load"
while [ $# -gt 0 ]; do
  case "$1" in
    --loads) loads=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--loads N] [--runs N] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_page_server
url="$pages/links/30"

start_xvfb

for variant in bare kessa; do
  : >"$work/$variant.times"
  for _ in $(seq "$runs"); do
    line=$("$program" "--$variant" "$url" --loads "$loads" 2>"$work/stderr") || { cat "$work/stderr" >&2; exit 1; }
    echo "$line"
    echo "$line" | awk '{ print $(NF - 1) }' >>"$work/$variant.times"
  done
done
bare=$(median <"$work/bare.times") kessa=$(median <"$work/kessa.times")
awk -v b="$bare" -v k="$kessa" 'BEGIN { printf "median ms: bare %.2f, kessa %.2f, kessa/bare %.3f\n", b, k, k / b }'
