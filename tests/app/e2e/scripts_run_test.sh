#!/usr/bin/env bash
# scripts/run as a newcomer meets it on a console login or in a container: no display, no session
# bus. It must start the window in an X server of its own and say which, print the socket's path
# as the first line of standard output, keep the bus's chatter off both streams, answer the
# client, and on SIGTERM quit with status 0, leaving no socket or X server behind. It starts the
# build folder it runs from as it stands (--no-build): other tests use that build meanwhile.
#   scripts_run_test.sh SOURCE_DIR BUILD_DIR ARTIFACTS_DIR
set -uo pipefail
source_dir=$1 build_dir=$2 artifacts=$3
rm -rf "$artifacts" && mkdir -p "$artifacts/home" "$artifacts/runtime" && chmod 700 "$artifacts/runtime"
home=$artifacts/home
# A socket's address holds 107 bytes: a build too deep for the socket below the artifacts (a CI
# checkout) has the home folder in a short folder of its own.
short="" socket_in_home=/.config/kessa/run/kessa.sock
if [ $((${#home} + ${#socket_in_home})) -gt 107 ]; then
  short=$(mktemp -d /tmp/kessa-e2e-XXXXXX) && home=$short/home && mkdir "$home"
fi
out=$artifacts/stdout err=$artifacts/stderr
fail() { echo "FAILED: $*" >&2; echo "--- stderr of scripts/run:" >&2; cat "$err" >&2; exit 1; }
# The build's configuration, its build rules and everything it built, by time and size: to stay
# as they are.
build_state() { find "$build_dir/CMakeCache.txt" "$build_dir/build.ninja" "$build_dir/bin" "$build_dir/lib" \
                     -maxdepth 1 -type f -printf '%p %T@ %s\n' 2>/dev/null | sort; }
before=$(build_state)

env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_CONFIG_HOME -u XDG_DATA_HOME \
    -u XDG_STATE_HOME -u XDG_CACHE_HOME HOME="$home" XDG_RUNTIME_DIR="$artifacts/runtime" \
    "$source_dir/scripts/run" --dir "$build_dir" --no-build >"$out" 2>"$err" &
run=$!
trap 'kill -TERM $run 2>/dev/null; wait $run 2>/dev/null; [ -z "$short" ] || rm -rf "$short"' EXIT

socket=$home$socket_in_home
for _ in $(seq 1200); do [ -s "$out" ] && break; kill -0 $run 2>/dev/null || break; sleep 0.1; done
[ "$(head -n 1 "$out")" = "$socket" ] || fail "the first line of standard output is '$(head -n 1 "$out")', not $socket"

display=$(sed -n 's/^scripts\/run: no display; starting kessa-app under Xvfb (1280x800) on display \(:[0-9]*\) .*/\1/p' "$err")
[ -n "$display" ] || fail "scripts/run did not say which display its X server has"
grep -qx "scripts/run: no session bus; starting kessa-app under dbus-run-session" "$err" || fail "no word of the session bus"

[ "$(KESSA_SOCKET_PATH=$socket "$build_dir/bin/kessa" ping)" = "pong" ] || fail "kessa ping did not answer pong"

# The window is on that display, drawn: the screenshot the message suggests shows it.
main_window() { xwininfo -display "$display" -root -tree 2>/dev/null | grep -q '^ *0x[0-9a-f]* "kessa": ("kessa-app" "kessa-app")  1088x680'; }
for _ in $(seq 100); do main_window && break; sleep 0.1; done
main_window || fail "no main window on $display"
sleep 1
import -display "$display" -window root "$artifacts/shot.png" || fail "no screenshot of $display"
colours=$(convert "$artifacts/shot.png" -format %k info:)
[ "$colours" -gt 20 ] || fail "the screenshot of $display has $colours colours: nothing drawn"

# Standard error holds scripts/run's lines and the application's own, nothing else: no build
# output, no bus, accessibility or keyring chatter, no toolkit warning.
stray=$(grep -v -e '^scripts/run: ' -e '^kessa: ' "$err")
[ -z "$stray" ] || fail "stray lines on standard error:"$'\n'"$stray"
# Standard output holds the socket's path and nothing else.
[ "$(wc -l <"$out")" -eq 1 ] || fail "standard output has more than the socket's path:"$'\n'"$(cat "$out")"

# Its own server, by process: once it is gone another test may take the same display number.
xvfb=$(pgrep -P $run -x Xvfb)
[ -n "$xvfb" ] || fail "no X server among scripts/run's children"
kill -TERM $run
for _ in $(seq 300); do kill -0 $run 2>/dev/null || break; sleep 0.1; done
kill -0 $run 2>/dev/null && fail "scripts/run still runs 30 s after SIGTERM"
wait $run
status=$?
trap - EXIT
[ -z "$short" ] || rm -rf "$short"
[ $status -eq 0 ] || fail "scripts/run ended with status $status after SIGTERM"
[ ! -e "$socket" ] || fail "the socket $socket is left behind"
kill -0 "$xvfb" 2>/dev/null && fail "the X server on $display (process $xvfb) still runs"
changed=$(diff <(echo "$before") <(build_state))
[ -z "$changed" ] || fail "the build folder $build_dir changed under the test:"$'\n'"$changed"
echo "scripts/run: started on $display, answered, quit cleanly"
