#!/usr/bin/env bash
# Runs check-exports on the fixture library (exports_fixture/) and expects it to refuse exactly
# what an application cannot call, and to let the rest through.
#
#   exports_check_test.sh CHECK-EXPORTS FIXTURE.so
set -euo pipefail
check=$1 fixture=$2

status=0
report=$("$check" "$fixture" 2>&1) || status=$?
[ "$status" = 1 ] || { echo "FAIL: check-exports exited $status, not 1:"; echo "$report"; exit 1; }

failed=0
refused=(
  "private member: yarvel::Fixture::unmarked()"
  "private member: yarvel::Fixture::counter_"
  "private member: yarvel::Fixture::Nested::helper()"
  "internal namespace: yarvel::detail::helper()"
  "outside the library's names: int const& std::max<int>(int const&, int const&)"
)
for line in "${refused[@]}"; do
  grep -q -F "  $line" <<<"$report" || { echo "FAIL: not refused: $line"; failed=1; }
done
allowed=(call for_subclasses marked overridable)
for member in "${allowed[@]}"; do
  ! grep -q -F "yarvel::Fixture::$member(" <<<"$report" || { echo "FAIL: refused: Fixture::$member"; failed=1; }
done
[ "$failed" = 0 ] || { echo "check-exports said:"; echo "$report"; }
exit $failed
