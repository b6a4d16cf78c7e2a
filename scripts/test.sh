#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. Widget tests run on the offscreen platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir="$root/build-test"
build_start=$SECONDS
"$root/scripts/setup.sh" "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DKELTA_SANITIZE=ON
echo "test: build took $((SECONDS - build_start)) s"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8
# The first pass does not symbolize: every test program's leak check at exit
# otherwise reads the debug information of all its libraries to match the
# suppressions, which takes most of its time. A fault is still found (its
# report gives module and offset), and a failed test runs once more below
# with symbolized reports.
export ASAN_OPTIONS=${ASAN_OPTIONS:-symbolize=0}
cd "$build_dir"
jobs=${KELTA_JOBS:-$(nproc)}
failed_log=Testing/Temporary/LastTestsFailed.log
test_start=$SECONDS
rm -f "$failed_log"
if ctest --output-on-failure --parallel "$jobs" --timeout 300 "$@"; then
  echo "test: every test passed at its first try; tests took $((SECONDS - test_start)) s"
  exit 0
fi
# A test that failed is run once more, so that the log shows whether its
# failure repeats. One that passes at its second try is still a fault (a race
# in the product or the test) and is named below; a failure that repeats
# fails the run.
[[ -f "$failed_log" ]] || exit 1
mapfile -t first < <(cut -d: -f2- "$failed_log")
cp "$failed_log" Testing/Temporary/FirstTryFailed.log
status=0
ASAN_OPTIONS=symbolize=1 ctest --output-on-failure --parallel "$jobs" --timeout 300 --rerun-failed || status=$?
second=()
[[ $status -ne 0 && -f "$failed_log" ]] && mapfile -t second < <(cut -d: -f2- "$failed_log")
echo "test: tests took $((SECONDS - test_start)) s"
echo "test: ${#first[@]} test(s) failed at their first try:"
for name in "${first[@]}"; do
  verdict="passed at its second try (a flake to fix)"
  for again in "${second[@]}"; do [[ "$again" == "$name" ]] && verdict="failed again"; done
  echo "  $name: $verdict"
done
exit $status
