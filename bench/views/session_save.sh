#!/usr/bin/env bash
# Times the main-loop part of a session save in a window of full terminals and many workspaces, in one Xvfb of its own.
#   session_save.sh [--terminals T] [--lines L] [--workspaces W] [--runs R] [--program PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/session_save"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --terminals|--lines|--width|--workspaces|--runs) args+=("$1" "$2"); shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--terminals T] [--lines L] [--workspaces W] [--runs R] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }

. "$here/xvfb.sh"
start_xvfb
SHELL=/bin/bash "$program" "${args[@]}"
