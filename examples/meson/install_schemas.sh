#!/bin/sh
# install_schemas.sh COMPILER SCHEMASDIR: compiles the installed schema folder on a plain
# install. Under DESTDIR (a package being staged) it only says so: the folder is shared by every
# package and compiled where the package is installed.
set -eu
compiler=$1 folder=$2
case $folder in /*) ;; *) folder=$MESON_INSTALL_DESTDIR_PREFIX/$folder ;; esac
if [ -n "${DESTDIR:-}" ]; then
  echo "Not compiling the schemas in $folder: left to the package's installation"
else
  echo "Compiling the schemas in $folder"
  "$compiler" "$folder"
fi
