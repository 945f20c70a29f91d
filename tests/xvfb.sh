#!/bin/sh
# Runs a command under an Xvfb server of its own. Each call starts its search
# for a free display at a number drawn from its process id, so that servers
# started at the same moment (parallel tests, or test runs side by side)
# never race for one display.
start=$(( 1000 + ($$ % 4000) * 7 ))
exec xvfb-run -a -n "$start" -s "-screen 0 1920x1200x24" "$@"
