#!/usr/bin/env bash
# Installs the development packages the build needs beyond a basic C++
# toolchain, when they are missing. As root: apt-get install, quietly.
# Otherwise: one line saying what to install. Safe to run repeatedly.
set -euo pipefail

packages=(pkg-config libtiff-dev libwebp-dev)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || {
        apt-get update -qq >/dev/null
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    }
else
    echo "install_deps: please install ${missing[*]} (for example: sudo apt-get install ${missing[*]})"
fi
