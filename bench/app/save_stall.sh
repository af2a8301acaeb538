#!/usr/bin/env bash
# The main loop's stalls while the session is saved, seen by a client pinging every 10 ms; for
# kessa-app in an Xvfb and a session bus of its own, for kessa-app-headless as it is.
#   save_stall.sh [--program PATH] [save_stall options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/kessa-app-headless"
driver="$here/../../build/bin/save_stall"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program=$(realpath "$2"); shift 2 ;;
    --driver) driver=$(realpath "$2"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -x "$program" ] && [ -x "$driver" ] || { echo "$0: build $program and save_stall first" >&2; exit 2; }
if [ "$(basename "$program")" = kessa-app ]; then
  . "$here/../views/xvfb.sh"
  start_xvfb
  # Xvfb has no GPU: GTK's GL renderer on the software rasterizer would take the loop's time.
  export GSK_RENDERER=cairo
fi
"$driver" --program "$program" "${args[@]}"
