#!/bin/bash
# Runs inside dbus-run-session: unlocks a fresh gnome-keyring on this private
# bus, then runs the tests. Tests that need a server run one at a time, the
# others in parallel.
set -uo pipefail
BUILD=$1
JOBS=$2

printf 'varn-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
export VARN_TEST_KEYRING=1

ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -LE server -j"$JOBS"
local_status=$?
ctest --test-dir "$BUILD" --output-on-failure --timeout 600 -L server
server_status=$?
[ $local_status -eq 0 ] && [ $server_status -eq 0 ]
