#!/usr/bin/env bash
# Times the sidebar's refreshes on one core, in one Xvfb of its own.
#   sidebar_reload.sh [--workspaces N] [--runs R] [--program PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/sidebar_reload" args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --workspaces|--runs) args+=("$1" "$2"); shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--workspaces N] [--runs R] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_xvfb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
# One core, as the goal is stated for one.
taskset -c 0 "$program" "${args[@]}"
