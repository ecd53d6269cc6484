#!/usr/bin/env bash
# Shows the help of yapplication and lists the example applications of data/applications, of
# which only org.yarvel.Example is D-Bus activatable. Nothing is sent on a bus.
# Arguments: the build directory, a scratch directory.
set -euo pipefail
build=$1
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
yapplication=$build/yio/yapplication-tool/yapplication

# The examples are the only installed applications the tool sees.
data=$work/yapplication-data
mkdir -p "$data"
cp -r "$top/data/applications" "$data/"
export XDG_DATA_HOME=$data XDG_DATA_DIRS=$work/yapplication-none

echo "-- yapplication help"
"$yapplication" help
echo "-- yapplication help action"
"$yapplication" help action
echo "-- yapplication version"
"$yapplication" version
echo "-- yapplication list-apps"
"$yapplication" list-apps
echo "-- yapplication list-actions org.yarvel.Example"
"$yapplication" list-actions org.yarvel.Example
echo "-- yapplication list-actions org.yarvel.Missing (fails)"
"$yapplication" list-actions org.yarvel.Missing || echo "exit status $?"
