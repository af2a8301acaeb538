#!/usr/bin/env bash
# Times the audit scan tick over a workspace of live shells, in one Xvfb of its own.
#   audit_scan.sh [--program PATH] [--panes N] [--runs R]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/audit_scan"
if [ "${1:-}" = --program ]; then program=$2; shift 2; fi
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_xvfb
SHELL=/bin/bash "$program" "$@"
