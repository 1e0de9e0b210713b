#!/usr/bin/env bash
# Runs the page tests in WebKitGTK (WebKitWebDriver + MiniBrowser under Xvfb).
# Usage: run.sh [artifact-dir] [test files...]; screenshots go to the artifact
# directory, else $PAGE_TEST_ARTIFACTS, else a folder in the temp directory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ $# -gt 0 ] && [[ "$1" != *.mjs ]]; then
  export PAGE_TEST_ARTIFACTS="$1"
  shift
fi
export PAGE_TEST_ARTIFACTS="${PAGE_TEST_ARTIFACTS:-${TMPDIR:-/tmp}/vornhale-page-artifacts}"
mkdir -p "$PAGE_TEST_ARTIFACTS"

if [ ! -d "$root/node_modules/selenium-webdriver" ]; then
  echo "page tests: npm packages are missing; run scripts/setup first" >&2
  exit 1
fi

cd "$root"
# Each file drives its own browser; a few at a time keeps a loaded machine from
# starving them (older Node runs the files one by one anyway).
runner=(node --test)
if node --help 2>/dev/null | grep -q -- '--test-concurrency'; then
  runner+=(--test-concurrency=3)
fi
if [ $# -gt 0 ]; then
  exec "${runner[@]}" "$@"
fi
exec "${runner[@]}" "$here"/*.test.mjs
