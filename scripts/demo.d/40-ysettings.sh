#!/usr/bin/env bash
# Reads and changes the example settings compiled by 10-compile-schemas.sh, in a store of the
# scratch directory. Arguments: the build directory, the scratch directory.
set -euo pipefail
build=$1
scratch=$2
ysettings=$build/yio/ysettings-tool/ysettings
# Only the demo's schemas, store and locks: nothing installed on this machine takes part.
export XDG_CONFIG_HOME=$scratch/config YSETTINGS_SCHEMA_DIR=$scratch/none \
  XDG_DATA_HOME=$scratch/none XDG_DATA_DIRS=$scratch/none YSETTINGS_LOCKS=$scratch/none/locks
unset YSETTINGS_BACKEND
run() {
  echo "\$ ysettings $*"
  "$ysettings" --schemadir "$scratch/schemas" "$@"
}
run list-schemas
run list-relocatable-schemas
run list-children org.yarvel.Editor
run range org.yarvel.Editor wrap-mode
run range org.yarvel.Editor tab-width
run get org.yarvel.Editor theme
run set org.yarvel.Editor tab-width 4
run set org.yarvel.Editor.Profile:/org/yarvel/editor/profiles/work/ name work
run get org.yarvel.Editor.PresentationProfile:/org/yarvel/editor/profiles/talk/ line-numbers
run get org.yarvel.Editor tab-width
echo "\$ ysettings set org.yarvel.Editor tab-width 99   # outside the range"
"$ysettings" --schemadir "$scratch/schemas" set org.yarvel.Editor tab-width 99 2>&1 || true
run list-recursively org.yarvel.Editor
run reset org.yarvel.Editor tab-width
run get org.yarvel.Editor tab-width
echo "-- the store, $XDG_CONFIG_HOME/yarvel/settings:"
cat "$XDG_CONFIG_HOME/yarvel/settings"
