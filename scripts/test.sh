#!/bin/bash
# Installs what is missing, builds Varn with its tests and its benchmarks
# (built so that they keep compiling, not run), starts the test servers
# (PostgreSQL, PgBouncer, sshd, a Secret Service keyring), runs every test, stops the
# servers and exits non-zero when anything failed.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD=${VARN_BUILD_DIR:-$ROOT/build/test}
JOBS=${VARN_JOBS:-$(nproc)}

scripts/install-deps.sh
# Line tables only (-g1): enough for a failing test's backtrace, and full
# debug information costs a fifth of the compile and most of each link.
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DVARN_BUILD_TESTS=ON -DVARN_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$JOBS"

WORK=$(mktemp -d /tmp/varn-servers.XXXXXX)
trap 'scripts/test-servers.sh stop "$WORK"' EXIT
trap 'exit 130' INT TERM
scripts/test-servers.sh start "$WORK"
set -a
# shellcheck disable=SC1091
. "$WORK/env.sh"
set +a
export QT_QPA_PLATFORM=offscreen
# A private data folder: the test keyring and anything a test writes to the
# default application-data folder stay out of the user's own.
export XDG_DATA_HOME="$WORK/xdg-data"
mkdir -p "$XDG_DATA_HOME"

LOG="$BUILD/test-output.txt"
set +e
dbus-run-session -- bash "$ROOT/scripts/run-tests-with-keyring.sh" "$BUILD" "$JOBS" 2>&1 | tee "$LOG"
status=${PIPESTATUS[0]}
set -e

skipped=$(grep -E '\*\*\*Skipped' "$LOG" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+).*$/\1/' | sort -u || true)
if [ -n "$skipped" ]; then
    echo "Skipped tests ($(printf '%s\n' "$skipped" | wc -l)): $(printf '%s ' $skipped)"
else
    echo "Skipped tests: none"
fi
exit "$status"
