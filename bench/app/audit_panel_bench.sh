#!/usr/bin/env bash
# Times the audit panel over seven day files on one core, in one Xvfb of its own.
#   audit_panel_bench.sh [--events N] [--runs R] [--verify] [--program PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/audit_panel_bench" args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --events|--runs) args+=("$1" "$2"); shift 2 ;;
    --verify) args+=("$1"); shift ;;
    --program) program=$2; shift 2 ;;
    *) echo "usage: $0 [--events N] [--runs R] [--verify] [--program PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/../views/xvfb.sh"
start_xvfb
# One core, as the goals are stated for one.
taskset -c 0 "$program" "${args[@]}"
