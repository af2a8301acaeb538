#!/usr/bin/env bash
# The X servers the widget tests of one ctest run share: one per processor, each taken by one
# test at a time (a lock file per server), so tests running side by side never share a pointer,
# a keyboard or a screen, and no test waits for a server of its own to start.
#   xservers.sh start DIR [COUNT]   starts COUNT servers (default: the processors) and writes the
#                                   display number of server I to DIR/I.number
#   xservers.sh stop DIR            stops them and removes DIR
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 start|stop DIR [COUNT]" >&2; exit 2; }
command=$1 dir=$2

stop() {
  for pidfile in "$dir"/*.pid; do
    [ -e "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    # Only a server of ours: a pid left by a run that was cut short may belong to another program now.
    if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$dir"
}

case "$command" in
  start)
    command -v Xvfb >/dev/null || { echo "$0: needs Xvfb (scripts/setup)" >&2; exit 1; }
    stop
    count=${3:-$(nproc 2>/dev/null || echo 2)}
    mkdir -p "$dir"
    for ((i = 0; i < count; i++)); do
      # -displayfd: the server picks a free display and writes its number once it listens.
      # -noreset: by default a server resets when its last client leaves, which is between every two
      # tests here; a test connecting during that reset can be refused (gtk_init_check failed once).
      # -r: no auto-repeat, so that a key held down by a descheduled xdotool is not typed again.
      setsid Xvfb -displayfd 3 -r -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$dir/$i.number" </dev/null >/dev/null 2>&1 &
      echo $! >"$dir/$i.pid"
    done
    for ((i = 0; i < count; i++)); do
      for _ in $(seq 200); do [ -s "$dir/$i.number" ] && break; sleep 0.05; done
      [ -s "$dir/$i.number" ] || { echo "$0: Xvfb $i did not start" >&2; stop; exit 1; }
    done
    echo "$count X servers:" $(cat "$dir"/*.number | sed 's/^/:/')
    ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR [COUNT]" >&2; exit 2 ;;
esac
