# Sourced by the views benchmarks: a work folder removed at exit, an Xvfb and a session bus of their
# own with DISPLAY, the bus address and a fresh HOME exported, the page server, and `median` over
# numbers on standard input.
work=$(mktemp -d)
background_pids=()
cleanup() {
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null; done
  # A server that does not end on SIGTERM (seen once on a loaded machine) must not hold the run.
  for pid in "${background_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "$0: $(ps -o comm= -p "$pid") did not end on SIGTERM; killed" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb() {
  command -v Xvfb >/dev/null || { echo "$0: needs Xvfb (scripts/setup)" >&2; exit 2; }
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  background_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
  # No accessibility bus: nothing here reads it, and its daemon talks on standard error.
  export DISPLAY=":$(cat "$work/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none
  export HOME="$work" XDG_RUNTIME_DIR="$work"
  # GTK asks for a session bus at start-up, as on a desktop; without one it warns.
  dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" 2>/dev/null &
  background_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  [ -s "$work/bus" ] || { echo "$0: dbus-daemon did not start" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
}

# Starts tests/support/page_server.py; sets `pages` to its address (http://127.0.0.1:PORT).
start_page_server() {
  python3 "$here/../../tests/support/page_server.py" >"$work/port" &
  background_pids+=($!)
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || { echo "$0: the page server did not start" >&2; exit 1; }
  pages="http://127.0.0.1:$(head -1 "$work/port")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
