#!/bin/bash
# Runs a command under an X server of its own (Xvfb, one 1920x1200 screen of
# 24 bits) and ends with the command's status. The server takes the first
# free display itself and says which when it is ready (-displayfd), so that
# servers started at the same moment never race for one. A server that does
# not start within 20 s, or ends before it is ready (a busy machine), is
# started again, at most twice; each retry is named on standard error in a
# line "retry: ...", which scripts/test.sh lists at its end.
# -noreset: by default the server resets itself whenever its last client
# leaves, and turns away whoever connects meanwhile (one connection in seven
# of a shell loop of xdpyinfo): the editor, started while xdotool polls for
# its window, was so refused on a busy machine.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-xvfb.XXXXXX") || exit 1
server=""
# The server is given 5 s to end on SIGTERM, then killed: a server stuck
# in its shutdown on a busy machine once held a finished test until its
# time-out.
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    local i
    for ((i = 0; i < 100; i++)); do
      kill -0 "$server" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$server" 2>/dev/null; then
      echo "xvfb.sh: the X server did not end within 5 s of SIGTERM: killed" >&2
      kill -KILL "$server" 2>/dev/null
    fi
    wait "$server" 2>/dev/null
  fi
  rm -rf "$tmp"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
for attempt in 1 2 3; do
  : >"$tmp/display"
  # its output goes to the log, not to the test's: nothing it leaves
  # running holds the test's output open
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$tmp/display" </dev/null >"$tmp/log" 2>&1 &
  server=$!
  tries=0
  while [ ! -s "$tmp/display" ] && kill -0 "$server" 2>/dev/null && [ "$tries" -lt 400 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  display=$(tr -dc 0-9 <"$tmp/display")
  [ -n "$display" ] && break
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=""
  echo "retry: the X server did not start (attempt $attempt): $(tail -n 1 "$tmp/log")" >&2
done
if [ -z "$display" ]; then
  echo "xvfb.sh: no X server could be started:" >&2
  cat "$tmp/log" >&2
  exit 1
fi
DISPLAY=":$display"
export DISPLAY
"$@"
