#!/usr/bin/env bash
# Writes the marshaller header for the example list. Arguments: build dir, scratch dir.
set -euo pipefail
build=$1
scratch=$2
cd "$(dirname "$0")/../.."
"$build/yobject/yarvel-genmarshal/yarvel-genmarshal" --header --prefix=example_marshal \
  data/marshal/example.list > "$scratch/example-marshal.h"
cat "$scratch/example-marshal.h"
