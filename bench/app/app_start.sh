#!/usr/bin/env bash
# Start-up time of kessa-app against a plain terminal window, in one Xvfb of its own: from the
# exec to a visible window whose shell has drawn its first prompt. The yardstick is GNOME
# Console (kgx) when installed, else a bare GTK window with one VTE terminal, measured alike.
# Goal: kessa-app's median at most 1.5 times the yardstick's.
#   app_start.sh [--runs N] [--app PATH] [--vte PATH] [--verify]
# --verify (the smoke run ctest does) checks that both start and leaves the ratio unjudged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=7 app="$here/../../build/bin/kessa-app" vte="$here/../../build/bin/vte_window" verify=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --app) app=$2; shift 2 ;;
    --vte) vte=$2; shift 2 ;;
    --verify) verify=1; shift ;;
    *) echo "usage: $0 [--runs N] [--app PATH] [--vte PATH] [--verify]" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] && [ -x "$vte" ] || { echo "$0: build kessa-app and vte_window first" >&2; exit 2; }
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "$0: needs Xvfb and xdotool (scripts/setup)" >&2; exit 2; }
yardstick=("$vte") yardstick_title=vte-window
if command -v kgx >/dev/null; then yardstick=(kgx) yardstick_title=Console; fi

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

# One start: a fresh home whose login profile notes the first prompt; milliseconds on stdout.
start_once() {
  local title=$1; shift
  local home; home=$(mktemp -d -p "$work")
  printf '%s\n' 'PROMPT_COMMAND='\''[ -e ~/prompted ] || : > ~/prompted'\' > "$home/.bash_profile"
  local t0; t0=$(date +%s%N)
  env -i HOME="$home" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" SHELL=/bin/bash LANG=C.UTF-8 NO_AT_BRIDGE=1 \
    GDK_BACKEND=x11 GSK_RENDERER=cairo DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus "$@" >/dev/null 2>&1 &
  local pid=$!
  local shown=0
  for _ in $(seq 6000); do
    if [ -e "$home/prompted" ] && { [ $shown = 1 ] || xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1; }; then
      shown=1; break
    fi
    [ -e "$home/prompted" ] || sleep 0.005
  done
  local t1; t1=$(date +%s%N)
  kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  [ $shown = 1 ] || { echo "$0: $1 showed no prompt" >&2; exit 1; }
  echo $(( (t1 - t0) / 1000000 ))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

[ $verify = 1 ] && runs=1
: > "$work/app.ms"; : > "$work/yardstick.ms"
for _ in $(seq "$runs"); do
  start_once kessa "$app" >> "$work/app.ms"
  start_once "$yardstick_title" "${yardstick[@]}" >> "$work/yardstick.ms"
done
app_ms=$(median < "$work/app.ms") yard_ms=$(median < "$work/yardstick.ms")
echo "kessa-app:  $(tr '\n' ' ' < "$work/app.ms")ms, median ${app_ms} ms"
echo "${yardstick[0]##*/}: $(tr '\n' ' ' < "$work/yardstick.ms")ms, median ${yard_ms} ms"
ratio=$(awk -v a="$app_ms" -v b="$yard_ms" 'BEGIN { printf "%.2f", a / b }')
echo "ratio ${ratio} (goal: at most 1.5)"
