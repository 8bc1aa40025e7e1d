#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the test report of ./scripts/test (oobe_ctest) on a small CTest project of its own: a
# passing test, one that fails with several lines of output, one with a space in its name
# and a name long enough to widen CTest's padding, and one that skips itself. The report must
# name the failure, show its whole output, list it, give the summary line, list the skipped
# test (not as a failure) and fail; no line may be padded to the long name. Then the same
# project with the failing test left out must pass.
set -euo pipefail
work="$1"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../scripts/lib/common.sh"

rm -rf "$work"
mkdir -p "$work/src"
long="Group.$(printf 'VeryLongName%.0s' {1..12})"
cat >"$work/src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(ReportFixture NONE)
enable_testing()
add_test(NAME Group.Passes COMMAND true)
add_test(NAME "Group.Has a space" COMMAND true)
add_test(NAME Group.Fails COMMAND sh -c "echo 'first line of the failure'; echo 'expected 1, got 2' >&2; echo 'last line of the failure'; exit 3")
add_test(NAME $long COMMAND true)
add_test(NAME Group.Skips COMMAND sh -c "echo 'no display here'; exit 77")
set_tests_properties(Group.Skips PROPERTIES SKIP_RETURN_CODE 77)
set_tests_properties(Group.Passes "Group.Has a space" Group.Fails $long Group.Skips PROPERTIES
                     LABELS fixture)
CMAKE
cmake -S "$work/src" -B "$work/build" >/dev/null
cd "$work"

fail() { echo "test_report_test: $*" >&2; printf '%s\n' "--- report:" "$report" >&2; exit 1; }

status=0
report="$(oobe_ctest build 2>&1)" || status=$?
[ $status -ne 0 ] || fail "a failing test did not fail the report"
for expected in "FAILED Group.Fails (Failed)" "first line of the failure" "expected 1, got 2" \
                "last line of the failure" "1 of 5 tests failed:" "  Group.Fails" \
                "ctest --test-dir build --output-on-failure -R '^Group\.Fails\$'" \
                "80% tests passed, 1 tests failed out of 5 (fixture 5)" \
                "1 skipped (their output says why, in build/ctest.log):" "  Group.Skips"; do
  grep -qF -- "$expected" <<<"$report" || fail "the report lacks '$expected'"
done
! grep -q "Group.Passes\|Has a space\|$long\|FAILED Group.Skips" <<<"$report" ||
  fail "the report names passing tests, or a skipped one as failed"
widest="$(awk '{ if (length($0) > w) w = length($0) } END { print w + 0 }' <<<"$report")"
[ "$widest" -le 100 ] || fail "a line of the report is $widest columns wide"

status=0
report="$(oobe_ctest build -E '^Group\.Fails$' 2>&1)" || status=$?
[ $status -eq 0 ] || fail "the passing tests alone failed the report"
grep -q "^100% tests passed, 0 tests failed out of 4 (fixture 4); " <<<"$report" ||
  fail "no summary line for the passing run"
[ "$(wc -l <<<"$report")" -le 4 ] || fail "a passing run reports more than four lines"
rm -rf "$work"
echo "the test report names the failure, shows its output in full and sums up"
