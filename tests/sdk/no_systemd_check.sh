#!/usr/bin/env bash
# Builds the example with pkg-config against a scratch install of the tree on a machine without
# the systemd development headers (/usr/include/systemd hidden under an empty folder in a mount
# namespace of its own), with the shared libraries and with the archives, and runs it: the
# installed headers must need nothing of sd-bus.
#
#   no_systemd_check.sh BUILD-DIR SOURCE-DIR LIBDIR
set -euo pipefail

if [ "$1" != --inside ]; then
  build=$1 source=$2 libdir=$3
  work=$(mktemp -d "${TMPDIR:-/tmp}/yarvel-nosystemd.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/yarvel" >/dev/null
  mkdir "$work/empty"
  # A private mount namespace: the bind mount is seen by this build only.
  unshare --mount --propagation private -- "$0" --inside "$work" "$source" "$libdir"
  exit
fi
work=$2 source=$3 libdir=$4
mount --bind "$work/empty" /usr/include/systemd
[ ! -e /usr/include/systemd/sd-bus.h ] || { echo "FAIL: could not hide the systemd headers" >&2; exit 1; }
export PKG_CONFIG_PATH=$work/yarvel/$libdir/pkgconfig
for static in 0 1; do
  mkdir "$work/pc-build-$static"
  make -s -C "$source/examples/pkg-config" O="$work/pc-build-$static" STATIC=$static
  out=$(LD_LIBRARY_PATH=$work/yarvel/$libdir "$work/pc-build-$static/yarvel-example" \
    --print /org/yarvel/Example/greeting.txt)
  [ "$out" = "Hello from the embedded bundle" ] ||
    { echo "FAIL: the program (STATIC=$static) printed [$out]" >&2; exit 1; }
done
echo "== built and ran without the systemd headers, shared and static"
