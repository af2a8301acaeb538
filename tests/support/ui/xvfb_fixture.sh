#!/bin/sh
# One X server for every widget test of a ctest run: ctest calls "start" before the first and
# "stop" after the last (a fixture), and gives the tests DISPLAY=:NUMBER in their environment.
#   xvfb_fixture.sh start|stop NUMBER STATE_FOLDER
set -eu
action=$1 number=$2 state=$3
pid_file=$state/xvfb-$number.pid

stop_ours() {
    [ -f "$pid_file" ] || return 0
    pid=$(cat "$pid_file")
    rm -f "$pid_file"
    # Only a server this script started, never whatever holds that pid now.
    if [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = Xvfb ]; then
        kill "$pid"
        while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
}

case $action in
start)
    mkdir -p "$state"
    stop_ours  # left over from a run that was interrupted before its cleanup
    if [ -e "/tmp/.X$number-lock" ] && kill -0 "$(tr -d ' ' <"/tmp/.X$number-lock")" 2>/dev/null; then
        echo "display :$number is taken by another X server" >&2
        exit 1
    fi
    command -v Xvfb >/dev/null || { echo "needs an X display: set DISPLAY or install xvfb (scripts/setup)" >&2; exit 1; }
    # Detached from ctest's pipes and process group, so ctest does not wait for it to end.
    setsid Xvfb ":$number" -screen 0 1600x1000x24 -nolisten tcp >"$state/xvfb-$number.log" 2>&1 </dev/null &
    started=$!
    # Ready once its socket exists; at most 10 s.
    tries=0
    while [ ! -S "/tmp/.X11-unix/X$number" ]; do
        if ! kill -0 "$started" 2>/dev/null || [ $tries -ge 200 ]; then
            echo "Xvfb :$number did not start:" >&2
            cat "$state/xvfb-$number.log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
    # The server's own pid, whether or not setsid had to fork to start it.
    tr -d ' ' <"/tmp/.X$number-lock" >"$pid_file"
    ;;
stop)
    stop_ours
    ;;
*)
    echo "usage: $0 start|stop NUMBER STATE_FOLDER" >&2
    exit 2
    ;;
esac
