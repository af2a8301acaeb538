#!/usr/bin/env bash
# Times layout changes of a workspace of live shells, in one Xvfb of its own.
#   split_rebuild.sh [--panes N] [--runs R] [--program PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/split_rebuild"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --panes|--runs) args+=("$1" "$2"); shift 2 ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--panes N] [--runs R] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }

. "$here/xvfb.sh"
start_xvfb
SHELL=/bin/bash "$program" "${args[@]}"
