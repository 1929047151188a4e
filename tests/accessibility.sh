#!/usr/bin/env bash
# Switches the session's accessibility on or off, as the desktop's settings do; desktop
# control answers only while it is on. The bus launcher is told to keep the switch in
# memory, so no setting is written into the user's folders: run it before anything has
# started the launcher (a toolkit application does at its start).
#   accessibility.sh on|off
set -euo pipefail
case "${1:-}" in
  on) value=true ;;
  off) value=false ;;
  *)
    echo "usage: accessibility.sh on|off" >&2
    exit 64
    ;;
esac
dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply /org/freedesktop/DBus \
  org.freedesktop.DBus.UpdateActivationEnvironment dict:string:string:GSETTINGS_BACKEND,memory >/dev/null
dbus-send --session --dest=org.a11y.Bus --type=method_call --print-reply /org/a11y/bus \
  org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:$value >/dev/null
