#!/usr/bin/env bash
# Runs a window benchmark (the program and its arguments) in one Xvfb and session bus of its own,
# its shells bash.
#   in_xvfb.sh PROGRAM [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ -x "${1:-}" ] || { echo "usage: $0 PROGRAM [ARGS...] (build the program first)" >&2; exit 2; }
. "$here/xvfb.sh"
start_xvfb
SHELL=/bin/bash "$@"
