#!/usr/bin/env bash
# Starts a private message bus in the scratch directory, asks it about itself with ydbus
# (introspection, a method call, completion) and stops it. Arguments: the build directory, the
# scratch directory.
set -euo pipefail
build=$1
scratch=$2
ydbus=$build/yio/ydbus-tool/ydbus
if ! command -v dbus-daemon >/dev/null; then
  echo "dbus-daemon is not installed; skipping"
  exit 0
fi
bus_dir=$scratch/bus
mkdir -p "$bus_dir"
cat >"$bus_dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus_dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
coproc BUS { exec dbus-daemon --config-file="$bus_dir/bus.conf" --nofork --print-address=1 2>/dev/null; }
bus_pid=$BUS_PID
trap 'kill "$bus_pid" 2>/dev/null || true; wait "$bus_pid" 2>/dev/null || true' EXIT
read -r -t 20 address <&"${BUS[0]}"
export DBUS_SESSION_BUS_ADDRESS=$address
run() {
  echo "\$ ydbus $*"
  "$ydbus" "$@"
}
run introspect --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --only-properties
run call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.freedesktop.DBus
run call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner org.yarvel.Nobody
echo "\$ ydbus complete 'ydbus call --session --dest ' 28"
"$ydbus" complete "ydbus call --session --dest " 28
echo "\$ ydbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.RequestName a.b   # too few arguments"
"$ydbus" call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.RequestName a.b 2>&1 || true
