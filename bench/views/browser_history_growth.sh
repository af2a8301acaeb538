#!/usr/bin/env bash
# The application's growth while a page in a browser pane changes location.hash without end, in
# one Xvfb of its own, with back/forward gestures off (as the pane has them) and on.
#   browser_history_growth.sh [--seconds N] [--program PATH]
# Goal: under 300 MB in 25 s (the default) for the pane.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=25 program="$here/../../build/bin/browser_history_growth"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--seconds N] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_page_server
url="$pages/hash-loop"

start_xvfb

"$program" "$url" --seconds "$seconds"
"$program" "$url" --seconds "$seconds" --gestures
