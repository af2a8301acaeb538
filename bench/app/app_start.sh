#!/usr/bin/env bash
# Start-up time of kessa-app against a plain terminal window, side by side in one Xvfb of its own,
# the starts interleaved. Three moments, in milliseconds from the exec, as window_probe sees them
# (it looks at the window every few milliseconds):
#   map     the window is mapped (viewable);
#   paint   its first non-blank frame (the window's pixels hold more than two colours);
#   prompt  the shell's prompt is on the screen (the prompt carries a magenta cell, #ff00ff,
#           which the window's pixels then hold).
# The yardstick is GNOME Console (kgx, started under a session bus of its own, as it needs one)
# when installed, else a bare GTK window with one VTE terminal. Each start is bounded in time.
# Goals: paint no later than the yardstick's (at most 1.0 times), prompt at most 1.1 times.
#   app_start.sh [--runs N] [--app PATH] [--vte PATH] [--probe PATH] [--trace] [--verify]
# --app may be given twice: the second program (an earlier build, say) is timed in the same
# rounds, and compared with the first.
# --trace also prints kessa-app's own launch steps (KESSA_STARTUP_TRACE), medians over its starts.
# --verify (the smoke run ctest does) checks that both start and leaves the ratios unjudged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin="$here/../../build/bin"
runs=7 apps=() vte="$bin/vte_window" probe="$bin/window_probe" verify=0 trace=0 limit_s=30
usage="usage: $0 [--runs N] [--app PATH [--app PATH]] [--vte PATH] [--probe PATH] [--trace] [--verify]"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --app) apps+=("$(realpath "$2")"); shift 2 ;;
    --vte) vte=$(realpath "$2"); shift 2 ;;
    --probe) probe=$(realpath "$2"); shift 2 ;;
    --verify) verify=1; shift ;;
    --trace) trace=1; shift ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ ${#apps[@]} -gt 0 ] || apps=("$bin/kessa-app")
[ ${#apps[@]} -le 2 ] || { echo "$usage" >&2; exit 2; }
for program in "${apps[@]}" "$vte" "$probe"; do
  [ -x "$program" ] || { echo "$0: build kessa-app, vte_window and window_probe first ($program)" >&2; exit 2; }
done
for tool in Xvfb dbus-run-session; do
  command -v $tool >/dev/null || { echo "$0: needs $tool (scripts/setup)" >&2; exit 2; }
done
# How each window is found: kgx leaves its X title empty, so it is found by its class.
# kessa-app starts as for a user without a keyring tool: its keyring question would open a window
# over the prompt (an X server without a window manager puts every window at its corner).
app_window=(--name '^kessa$')
yardstick=("$vte") yardstick_window=(--name '^vte-window$') yardstick_name=vte_window
command -v kgx >/dev/null && yardstick=(kgx) yardstick_window=(--class '^kgx$') yardstick_name=kgx

work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }  # the realtime clock, as window_probe reads it

# One start: a fresh home and temporary folder (no lock or state of another run), started in that
# home, whose shell start-up files set the marked prompt (kessa starts a login shell, kgx does not).
# Standard error goes to $errors. Prints "map paint prompt".
start_once() {
  local -a window_search=($1); shift
  local errors=${errors:-/dev/null}
  local home; home=$(mktemp -d -p "$work")
  mkdir "$home/tmp"
  for file in .bash_profile .bashrc; do
    cat > "$home/$file" <<'PROFILE'
PS1='\[\e[48;2;255;0;255m\]  \[\e[0m\] \$ '
PROFILE
  done
  local t0; t0=$(now_ms)
  # Both under a session bus of their own, as on a desktop (kgx shows no window without one), with
  # the same settings. A process group of its own: the whole start (dbus-run-session, its bus, the
  # terminal, the shell) ends together.
  (cd "$home" && exec setsid env -i HOME="$home" TMPDIR="$home/tmp" PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
    SHELL=/bin/bash LANG=C.UTF-8 NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSK_RENDERER=cairo \
    ${KESSA_STARTUP_TRACE:+KESSA_STARTUP_TRACE=1} dbus-run-session -- "$@" >/dev/null 2>"$errors") &
  local pid=$! seen status=0
  seen=$("$probe" "${window_search[@]}" --since "$t0" --limit-ms $(( limit_s * 1000 ))) || status=$?
  kill -TERM -- -"$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill -KILL -- -"$pid" 2>/dev/null || true
  [ $status = 0 ] || { echo "$0: ${1##*/} showed no prompt within ${limit_s} s" >&2; exit 1; }
  echo "$seen"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The smoke run only guards against a start that never comes: a loaded machine (ctest runs it
# beside the widget tests) may take far longer than a measurement would accept.
[ $verify = 1 ] && runs=1 limit_s=75
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/yardstick.ms"
for i in "${!apps[@]}"; do : > "$work/app$i.ms"; done
for n in $(seq "$runs"); do
  # Two programs take turns at going first: neither always starts on the heels of the other.
  order=("${!apps[@]}"); [ $((n % 2)) = 0 ] && [ ${#apps[@]} = 2 ] && order=(1 0)
  for i in "${order[@]}"; do
    start=("${apps[$i]}" --secret-tool /nonexistent/secret-tool)
    if [ $trace = 1 ]; then
      errors="$work/trace$i.$n" KESSA_STARTUP_TRACE=1 start_once "${app_window[*]}" "${start[@]}" >> "$work/app$i.ms"
    else
      start_once "${app_window[*]}" "${start[@]}" >> "$work/app$i.ms"
    fi
  done
  start_once "${yardstick_window[*]}" "${yardstick[@]}" >> "$work/yardstick.ms"
done
report() {  # name file
  local line="$1:" i=1
  for moment in map paint prompt; do
    local m; m=$(cut -d' ' -f$i "$2" | median)
    line="$line $moment $m ms,"
    eval "${3}_$moment=$m"
    i=$((i + 1))
  done
  echo "${line%,} (medians of $runs)"
}
names=("${apps[@]##*/}")  # the programs' names, or their paths where the names are the same
[ ${#apps[@]} = 2 ] && [ "${names[0]}" = "${names[1]}" ] && names=("${apps[@]}")
report "${names[0]}" "$work/app0.ms" app
[ ${#apps[@]} = 2 ] && report "${names[1]}" "$work/app1.ms" other
report "$yardstick_name" "$work/yardstick.ms" yard
echo "load average before and after: $load_before; $(cut -d' ' -f1-3 /proc/loadavg)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ratios() {  # name prefix
  echo "$1 against $yardstick_name: map $(ratio "$(eval echo \$${2}_map)" "$yard_map")," \
       "paint $(ratio "$(eval echo \$${2}_paint)" "$yard_paint") (goal at most 1.0)," \
       "prompt $(ratio "$(eval echo \$${2}_prompt)" "$yard_prompt") (goal at most 1.1)"
}
ratios "${names[0]}" app
[ ${#apps[@]} = 2 ] && ratios "${names[1]}" other
if [ $trace = 1 ]; then
  for i in "${!apps[@]}"; do
    echo "${names[$i]}'s launch steps, ms from main (medians of $runs):"
    cat "$work"/trace$i.* | sed -n 's/^kessa: startup \([-+][0-9.]*\) ms \(.*\)$/\2\t\1/p' |
      awk -F'\t' '{ v[$1] = v[$1] " " $2 } END { for (k in v) print k "\t" v[k] }' |
      while IFS=$'\t' read -r step values; do
        printf '%8s  %s\n' "$(printf '%s\n' $values | tr -d + | median)" "$step"
      done | sort -n
  done
fi
