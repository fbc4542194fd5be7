#!/bin/bash
# Installs what is missing, builds Varn and starts it.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${VARN_BUILD_DIR:-$ROOT/build/app}

"$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target Varn
exec "$BUILD/app/Varn"
