#!/usr/bin/env bash
# Lists and extracts the resources of the example bundle made by 20-compile-resources.sh.
# Arguments: the build directory, a scratch directory.
set -euo pipefail
build=$1
work=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
yresource=$build/yio/yresource-tool/yresource
bundle=$work/example.yresource

echo "-- yresource list"
"$yresource" list "$bundle"
echo "-- yresource details"
"$yresource" details "$bundle"
echo "-- yresource extract /org/yarvel/Example/ui/window.xml (blanks stripped)"
"$yresource" extract "$bundle" /org/yarvel/Example/ui/window.xml
echo "-- yresource extract /org/yarvel/Example/text/readme.txt"
"$yresource" extract "$bundle" /org/yarvel/Example/text/readme.txt
