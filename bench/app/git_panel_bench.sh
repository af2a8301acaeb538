#!/usr/bin/env bash
# Times the git changes panel over a real repository, in one Xvfb of its own; the program takes
# the other arguments itself.
#   git_panel_bench.sh [--program PATH] [--files N] [--runs R] [--verify]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program="$here/../../build/bin/git_panel_bench"
if [ "${1:-}" = --program ]; then program=$2; shift 2; fi
[ -x "$program" ] || { echo "$0: no program at $program (build first)" >&2; exit 2; }
. "$here/../views/xvfb.sh"
start_xvfb
TMPDIR="$work" "$program" "$@"
