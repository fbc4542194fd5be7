#!/bin/sh
# Installs the Debian packages Varn needs to build, run and test.
# A no-op when everything is present. Runs apt-get as root, through sudo otherwise.
set -eu

PACKAGES="g++ cmake make ccache lld pkg-config qt6-base-dev qcoro-qt6-dev libpq-dev libssh-dev libssl-dev
libsecret-1-dev libgtest-dev libbenchmark-dev postgresql-15 openssh-server openssh-client
gnome-keyring dbus dbus-bin libsecret-tools xvfb xauth fonts-dejavu-core fonts-noto-color-emoji python3 procps iproute2 pgbouncer"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
