#!/bin/sh
# Remote assistance: shares the appliance's screen over VNC so that a
# technician can work it from afar. The VNC password is the one stored with
# "x11vnc -storepasswd" in the home folder; without it nothing is shared.
# Returns at once: the server keeps running in the background.
command -v x11vnc >/dev/null 2>&1 || { echo "remote.sh: x11vnc is not installed" >&2; exit 1; }
[ -r "$HOME/.vnc/passwd" ] || { echo "remote.sh: no VNC password in $HOME/.vnc/passwd" >&2; exit 1; }
exec x11vnc -display "${DISPLAY:-:0}" -usepw -forever -shared -bg -quiet
