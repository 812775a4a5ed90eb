#!/usr/bin/env bash
# A maintainer's check, not part of the test command: makes a minimal Debian
# 12 with nothing but git and certificates (mmdebstrap), clones BRANCH of
# this repository into a directory only root may enter inside it, and runs
# the README's two commands there as root, as a newcomer would. Prints how
# long each step took, what was installed and how much was downloaded, and
# keeps the system for a look afterwards (DIR, with DIR.log beside it).
#
# Usage: scripts/check_fresh_debian.sh [BRANCH [DIR]]
#   BRANCH  default main;  DIR  default a new directory under /var/tmp
# Needs root and mmdebstrap (apt-get install mmdebstrap); downloads the
# packages from the Debian mirror.
set -euo pipefail

case ${1:-} in
    -h|--help) sed -n '2,12s/^# \{0,1\}//p' "$0"; exit 0 ;;
esac
repository=$(cd "$(dirname "$0")/.." && pwd)
branch=${1:-main}
dir=${2:-$(mktemp -d /var/tmp/fresh-debian.XXXXXX)}

if [ "$(id -u)" -ne 0 ]; then
    echo "error: run as root (mmdebstrap, mount and chroot need it)" >&2
    exit 1
fi
if ! command -v mmdebstrap >/dev/null; then
    echo "error: mmdebstrap is not installed (apt-get install mmdebstrap)" >&2
    exit 1
fi

log=$dir.log
: >"$log"
say() { echo "$*" | tee -a "$log"; }
step() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" >>"$log" 2>&1 || status=$?
    say "$name: $((SECONDS - start)) s$([ $status -eq 0 ] || echo ", FAILED (exit $status)")"
    return $status
}
in_system() {
    # Only what a login would set, plus the build's share of a shared machine.
    chroot "$dir" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
        ${CTEST_PARALLEL_LEVEL:+CTEST_PARALLEL_LEVEL=$CTEST_PARALLEL_LEVEL} \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/private/checkout && $1"
}
unmount() { umount -R "$dir/proc" "$dir/sys" "$dir/dev" 2>/dev/null || true; }

say "fresh Debian 12 in $dir, branch $branch of $repository"
step "mmdebstrap (minbase, git, ca-certificates)" \
    mmdebstrap --quiet --variant=minbase --include=git,ca-certificates bookworm "$dir"
trap unmount EXIT
mount -t proc proc "$dir/proc"
mount --rbind /sys "$dir/sys" && mount --make-rslave "$dir/sys"
mount --rbind /dev "$dir/dev" && mount --make-rslave "$dir/dev"
cp /etc/resolv.conf "$dir/etc/resolv.conf"
install -d -m 0700 "$dir/root/private"
git clone --quiet --branch "$branch" "$repository" "$dir/root/private/checkout"
say "commit: $(git -C "$dir/root/private/checkout" log -1 --format='%h %s')"
chroot "$dir" dpkg-query -W -f='${Package}\n' | sort >"$dir.packages-before"

status=0
step "install_deps.sh --build" in_system 'scripts/install_deps.sh --build' || status=1
chroot "$dir" dpkg-query -W -f='${Package}\n' | sort >"$dir.packages-build"
step "demo.sh" in_system 'scripts/demo.sh' || status=1
step "install_deps.sh" in_system 'scripts/install_deps.sh' || status=1
# The README's examples as a newcomer runs them, on the demo's build.
step "README examples on build/demo" in_system 'tests/readme/run_readme_examples.sh . build/demo' ||
    status=1
chroot "$dir" dpkg-query -W -f='${Package}\n' | sort >"$dir.packages-test"
step "test.sh" in_system 'scripts/test.sh' || status=1

say "packages: $(wc -l <"$dir.packages-before") at first," \
    "$(comm -13 "$dir.packages-before" "$dir.packages-build" | wc -l) more for the demo," \
    "$(comm -13 "$dir.packages-build" "$dir.packages-test" | wc -l) more for the tests"
say "downloaded: $(du -sh "$dir/var/cache/apt/archives" | cut -f1) of packages;" \
    "the system is $(du -shx "$dir" | cut -f1)"
say "log: $log; package lists: $dir.packages-{before,build,test}"
exit $status
