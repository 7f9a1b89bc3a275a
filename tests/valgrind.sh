#!/usr/bin/env bash
# Runs the unit tests and the command tests under memcheck, following every
# acctoken, acctoken-batch and acctoken-verify that the command tests start, and fails on any
# error in any of them. Each process logs to its own file: an error in acctoken must not be
# hidden by --error-exitcode, whose status 1 is also the tool's success.
# Usage: tests/valgrind.sh <build-dir>
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
run() {
  valgrind --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
    --suppressions="$here/valgrind.supp" --trace-children=yes \
    --log-file="$logs/%p.log" "$@" >"$logs/out" 2>&1 || { cat "$logs/out"; status=1; }
  tail -n 1 "$logs/out"
}
# valgrind's CPU has no AVX-512: the vector compress and the AVX-512 lane
# engine are skipped here. The tests run the portable compress, and the
# AVX2 lane engine and none where they ask for them; the processes get the
# AVX2 engine, the widest that valgrind's CPU runs.
run "$build/tests/bytes_test"
run "$build/tests/md5_test"
run "$build/tests/derive_test"
run "$build/tests/lanes_test"
run "$build/tests/reader_test"
run "$build/tests/tokens_test"
run "$build/tests/stack_test"
run "$build/tests/c_library_static_test"
run "$build/tests/c_library_shared_test"
# valgrind holds descriptor 1 itself when the test closes it, and its log is
# held to the file size limit of the short-output case; the short write is
# made by tracing the process, which valgrind's own would confuse: those
# only run natively.
run "$build/tests/cli_test" \
  --gtest_filter=-Cli.ClosedOrShortOutputExitsWith74Silently:Cli.FullNonBlockingOutputExitsWith74AtOnce:Cli.ShortWriteIsFollowedByTheRest
run "$build/tests/batch_cli_test" --gtest_filter=-Batch.ClosedOrShortOutputExitsWith74
# The million-line store is for scale, not memory: its paths are the others'.
run "$build/tests/verify_cli_test" --gtest_filter=-Verify.FindsAnAccountInAMillionLines
processes=$(ls "$logs"/*.log | wc -l)
for log in $(grep -L 'ERROR SUMMARY: 0 errors' "$logs"/*.log); do
  cat "$log"
  status=1
done
echo "valgrind: $processes processes checked, $( [ $status = 0 ] && echo 'no errors' || echo 'ERRORS')"
exit $status
