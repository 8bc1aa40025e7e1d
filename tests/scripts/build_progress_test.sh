#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the build output condenser of the scripts (oobe_condense_build) on a pipe, over
# make output as a build of two targets gives it: each target counts from 0 % again, and
# parallel jobs report slightly out of order. The progress shown must never go backwards,
# must count the two targets as halves of the whole and end at 100 %, other lines must pass
# through, and the log must hold every line of both parts.
set -euo pipefail
work="$1"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../../scripts/lib/common.sh"
rm -rf "$work"
mkdir -p "$work"
log="$work/build.log"

fail() { echo "build_progress_test: $*" >&2; printf '%s\n' "--- shown:" "$shown" >&2; exit 1; }

first=$(printf '[ %d%%] Building CXX object a%d.o\n' 10 1 40 2 39 3 70 4 100 5)
second=$(printf '%s\n' "[ 47%] Building CXX object b1.o" "warning: something to see" \
                       "[ 38%] Building CXX object b2.o" "[ 64%] Building CXX object b3.o" \
                       "[100%] Linking CXX executable b")
shown="$( { printf '%s\n' "$first" | oobe_condense_build "$log" 0 2
            printf '%s\n' "$second" | oobe_condense_build "$log" 1 2; } | cat)"

percentages=$(printf '%s\n' "$shown" | sed -n 's/^  build \([0-9]*\)%$/\1/p' | paste -sd' ')
[ "$percentages" = "5 20 35 50 73 82 100" ] || fail "progress shown: '$percentages', expected '5 20 35 50 73 82 100'"
printf '%s\n' "$shown" | grep -qx 'warning: something to see' || fail "the warning was not passed through"
[ "$(wc -l <"$log")" -eq 10 ] || fail "the log holds $(wc -l <"$log") lines, not the 10 of both parts"
echo "build progress: $percentages"
