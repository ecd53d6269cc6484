#!/usr/bin/env bash
# Compiles the example schemas of data/schemas (with their override file) into
# $2/schemas/yschemas.compiled, which the settings steps after this one read.
# Arguments: the build directory, the scratch directory.
set -euo pipefail
build=$1
scratch=$2
top=$(cd "$(dirname "$0")/../.." && pwd)

mkdir -p "$scratch/schemas"
"$build/yio/yarvel-compile-schemas/yarvel-compile-schemas" --strict \
  --targetdir "$scratch/schemas" "$top/data/schemas"
echo "compiled $(ls "$top"/data/schemas/*.xml | wc -l) schema files into $scratch/schemas/yschemas.compiled"
