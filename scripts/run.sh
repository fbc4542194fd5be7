#!/bin/bash
# Starts Varn. The first start (or one after the sources changed) installs
# what is missing and builds it; later starts run the built program at once.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VARN_BUILD_DIR:-$ROOT/build/app}
BIN=$BUILD/app/Varn
# Parallel compile jobs; every core unless VARN_JOBS says otherwise.
JOBS=${VARN_JOBS:-$(nproc)}

# True when there is no program yet, or when a source, a build file or a
# source folder (a file added or removed) is newer than it.
needs_build() {
    [ -x "$BIN" ] || return 0
    [ -n "$(find "$ROOT/CMakeLists.txt" "$ROOT/app" "$ROOT/kit" "$ROOT/scripts/install-deps.sh" \
        -newer "$BIN" -print -quit)" ]
}

if needs_build; then
    "$ROOT/scripts/install-deps.sh"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF >/dev/null
    cmake --build "$BUILD" -j"$JOBS" --target Varn
    # The link may leave the program untouched when nothing in it changed:
    # mark it as built now, so the next start does not check again.
    touch "$BIN"
fi
exec "$BIN"
