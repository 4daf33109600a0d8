#!/usr/bin/env bash
# Runs a command in an X display of its own: a virtual screen (Xvfb) that
# chooses a free display number itself and is ended with the command. GUI
# test programs run side by side this way without taking each other's
# keyboard focus, clipboard or mouse.
#   own_display.sh <command> [arguments...]
# Exit status: the command's; 1 when the screen cannot be started.
set -u
coproc SCREEN { exec Xvfb -displayfd 1 -screen 0 1600x1200x24 -nolisten tcp 2>/dev/null; }
screen_pid=$SCREEN_PID
number=""
read -r -t 60 number <&"${SCREEN[0]}"
if [[ ! "$number" =~ ^[0-9]+$ ]]; then
  echo "own_display.sh: no virtual screen could be started" >&2
  kill "$screen_pid" 2>/dev/null
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
kill "$screen_pid" 2>/dev/null
wait "$screen_pid" 2>/dev/null
exit $status
