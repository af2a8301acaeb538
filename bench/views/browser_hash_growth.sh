#!/usr/bin/env bash
# The real kessa-app's growth while the page in its browser pane changes location.hash as fast as
# it can, each run a fresh start in one Xvfb of its own: the application's resident set when the
# page has begun and after N seconds, and how many hash changes the page made meanwhile.
#   browser_hash_growth.sh [--runs N] [--seconds S] [--app PATH]
# Goal: under 100 MB of growth in every run of 25 s (the default: 20 runs).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=20 seconds=25 app="$here/../../build/bin/kessa-app"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --app) app=$(realpath "$2"); shift 2 ;;
    *) echo "usage: $0 [--runs N] [--seconds S] [--app PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "$0: no program at $app (build first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_page_server
start_xvfb

fetch() { python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' "$1"; }
rss_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null || echo 0; }

: > "$work/growth"
for n in $(seq "$runs"); do
  home="$work/run-$n"
  mkdir -p "$home/.config/kessa"
  cat > "$home/.config/kessa/session.json" <<SESSION
{"workspaces":[{"id":"W1","title":"web","cwd":"$home","splitTree":{"type":"leaf","panelId":"P1","panelType":"browser","location":"$pages/hash-flood"},"panelCwds":{"P1":"$pages/hash-flood"}}]}
SESSION
  fetch "$pages/hash-count?n=0" >/dev/null
  # No keyring tool and no curl: nothing but the page keeps the application busy.
  HOME="$home" GSK_RENDERER=cairo "$app" --secret-tool /nonexistent --curl /bin/false \
    >/dev/null 2>"$home/stderr" &
  pid=$!
  begun=""
  for _ in $(seq 300); do
    [ "$(fetch "$pages/hash-count")" -gt 0 ] && { begun=1; break; }
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$begun" ] || { echo "$0: run $n: the page never began" >&2; tail -5 "$home/stderr" >&2; exit 1; }
  before=$(rss_mb $pid) peak=$before
  for _ in $(seq "$seconds"); do
    sleep 1
    kill -0 $pid 2>/dev/null || { echo "$0: run $n: kessa-app ended" >&2; tail -5 "$home/stderr" >&2; exit 1; }
    now=$(rss_mb $pid)
    [ "$now" -gt "$peak" ] && peak=$now
  done
  after=$(rss_mb $pid)
  changes=$(fetch "$pages/hash-count")
  kill -TERM $pid; wait $pid || true
  printf 'run %d: RSS %d MB -> %d MB (%+d MB), peak %d MB, %d hash changes\n' \
    "$n" "$before" "$after" $((after - before)) "$peak" "$changes"
  echo "$((after - before))" >> "$work/growth"
done
echo "growth over $runs runs of $seconds s: median $(median < "$work/growth") MB, largest $(sort -g "$work/growth" | tail -1) MB (goal: under 100 MB in every run)"
