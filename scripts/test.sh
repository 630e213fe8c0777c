#!/usr/bin/env bash
# Runs every test of a build tree: the C++ suites through CTest, then the page's own tests (jsdom
# unit tests, then its flows in Debian's chromium against ui/dist; their screenshots go to
# <build>/page-shots).
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# The C++ suites run against a private, throw-away Secret Service (the agent key store).
bash scripts/with_keyring.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=1
if [ -f ui/package.json ] && grep -q '"test"' ui/package.json; then
  shots="$(cd "$build" && pwd)/page-shots"
  (cd ui && VELMORA_SCREENSHOT_DIR="$shots" npm test) || status=1
fi
exit $status
