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
command -v Xvfb >/dev/null || { echo "$0: needs Xvfb (scripts/setup)" >&2; exit 2; }

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1
export HOME="$work/home" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"
# One core, as the goal is stated for one.
taskset -c 0 "$program" "${args[@]}"
