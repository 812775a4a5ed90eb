#!/usr/bin/env bash
# Installs the system packages the tests need beyond the build tools, when
# they are missing: with apt-get as root, otherwise one line saying what to
# install. Safe to run again; quiet when everything is there.
set -euo pipefail

packages=(
    python3-numpy python3-pytest        # the Python package's tests
    python3-dask python3-distributed    # image_filter.batch and its tests
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "install_deps.sh: please install: ${missing[*]} (e.g. sudo apt-get install ${missing[*]})"
fi
