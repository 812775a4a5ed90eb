#!/bin/sh
# Installs the Debian packages the build and the tests need beyond a C++
# toolchain, when run as root and they are missing; otherwise says what to
# install. Quiet when everything is there; safe to run again.
set -eu

packages="pkg-config dpkg-dev"

missing=""
for package in $packages; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $package"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
    echo "install_deps.sh: please install:$missing (sudo apt-get install$missing)"
fi
