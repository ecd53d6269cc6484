#!/usr/bin/env bash
# Compiles the example resource description into a bundle, a C header and C source.
# Arguments: the build directory, a scratch directory.
set -euo pipefail
build=$1
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
compiler=$build/yio/yarvel-compile-resources/yarvel-compile-resources
description=$top/data/resources/example.yresource.xml

echo "-- files the bundle depends on"
"$compiler" --sourcedir="$top/data/resources" --generate-dependencies "$description"
"$compiler" --sourcedir="$top/data/resources" --target="$work/example.yresource" "$description"
echo "-- bundle: $(wc -c < "$work/example.yresource") bytes"
"$compiler" --sourcedir="$top/data/resources" --generate --target="$work/example.h" "$description"
"$compiler" --sourcedir="$top/data/resources" --generate --target="$work/example.c" "$description"
echo "-- header"
cat "$work/example.h"
echo "-- source: $(wc -l < "$work/example.c") lines, starting"
head -n 12 "$work/example.c"
