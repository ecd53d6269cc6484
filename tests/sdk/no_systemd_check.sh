#!/usr/bin/env bash
# Builds the example with pkg-config against a scratch install of the tree on a machine without
# the systemd development headers (/usr/include/systemd hidden under an empty folder in a mount
# namespace of its own) and runs it: the installed headers must need nothing of sd-bus.
#
#   no_systemd_check.sh [--expect-sd-bus-failure] BUILD-DIR SOURCE-DIR LIBDIR
#
# --expect-sd-bus-failure: the known failure, while a public header still includes
# <systemd/sd-bus.h>: the check passes when the build fails on exactly that, and fails when the
# build fails otherwise or succeeds (then the option goes).
set -euo pipefail

expect_failure=""
if [ "$1" = --expect-sd-bus-failure ]; then
  expect_failure=1
  shift
fi
if [ "$1" != --inside ]; then
  build=$1 source=$2 libdir=$3
  work=$(mktemp -d "${TMPDIR:-/tmp}/yarvel-nosystemd.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  cmake --install "$build" --prefix "$work/yarvel" >/dev/null
  mkdir "$work/empty"
  # A private mount namespace: the bind mount is seen by this build only.
  status=0
  unshare --mount --propagation private -- "$0" --inside "$work" "$source" "$libdir" \
    2>"$work/errors" || status=$?
  cat "$work/errors" >&2
  if [ -n "$expect_failure" ]; then
    if [ $status -eq 0 ]; then
      echo "FAIL: the example now builds without the systemd headers: drop --expect-sd-bus-failure" >&2
      exit 1
    fi
    grep -q "systemd/sd-bus.h: No such file" "$work/errors" ||
      { echo "FAIL: the build failed, but not on the missing <systemd/sd-bus.h>" >&2; exit 1; }
    echo "== expected failure: a public header still includes <systemd/sd-bus.h>"
    exit 0
  fi
  exit $status
fi
work=$2 source=$3 libdir=$4
mount --bind "$work/empty" /usr/include/systemd
[ ! -e /usr/include/systemd/sd-bus.h ] || { echo "FAIL: could not hide the systemd headers" >&2; exit 1; }
export PKG_CONFIG_PATH=$work/yarvel/$libdir/pkgconfig
mkdir "$work/pc-build"
make -s -C "$source/examples/pkg-config" O="$work/pc-build"
out=$(LD_LIBRARY_PATH=$work/yarvel/$libdir "$work/pc-build/yarvel-example" --print /org/yarvel/Example/greeting.txt)
[ "$out" = "Hello from the embedded bundle" ] || { echo "FAIL: the program printed [$out]" >&2; exit 1; }
echo "== built and ran without the systemd headers"
