#!/bin/sh
# Starts a private Xvfb on a free display and prints its number; kill it with its pid,
# which goes to the file named by $1.
pidfile=${1:?pid file}
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 </dev/null &
echo $! >"$pidfile"
read -r display <"$fifo"
rm -f "$fifo"
echo "$display"
