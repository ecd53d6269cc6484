#!/usr/bin/env bash
# Runs ytester on the sample test program with a report file. Arguments: build dir, scratch dir.
set -euo pipefail
build=$1
scratch=$2
"$build/yarvel/ytester/ytester" --verbose -o "$scratch/ytester-report.xml" --test-arg=pass \
  "$build/tests/ytester/ytester-sample"
echo "report: $(grep -c '<testcase ' "$scratch/ytester-report.xml") test cases in ytester-report.xml"
