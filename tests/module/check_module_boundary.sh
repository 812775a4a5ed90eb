#!/bin/sh
# One check of a built filter module's binary form, the way a plug-in
# validator or a distribution's hardening check reads it.
#
# Usage: check_module_boundary.sh <check> <module.so> [<ninja> <build dir>]
#
# Checks, and how each is proven from the file:
#   exports         the dynamic symbol table defines exactly one symbol,
#                   CreateInstance (nm -D --defined-only).
#   needed          the only NEEDED entry is libc.so.6 (with glibc's loader
#                   where the platform puts libc symbols there), and no undefined
#                   symbol belongs to the C++ runtime or the unwinder
#                   (mangled _Z names, __cxa_* other than __cxa_finalize,
#                   __gxx_personality_*, _Unwind_*).
#   pic             ELF type DYN with no TEXTREL: no relocation patches the
#                   code, which is what position-independent code means.
#   relro           a GNU_RELRO program header (relocated data made
#                   read-only after loading) and BIND_NOW in the dynamic
#                   section (every symbol bound at load time, so the GOT
#                   can be read-only too): full RELRO.
#   stack-protector the module imports __stack_chk_fail, which only code
#                   compiled with a stack protector calls (the settings
#                   writer's digit buffers qualify under -strong).
#   fortify         _FORTIFY_SOURCE leaves a mark in the binary only where
#                   a libc call's buffer size is known at compile time
#                   (__*_chk imports). Where the module has no such call the
#                   proof is the build itself: every compile command that
#                   produced the module's objects (ninja -t commands) has
#                   -D_FORTIFY_SOURCE=2 and optimisation, without which
#                   glibc ignores it.
#   noexecstack     the GNU_STACK program header has flags RW, not RWE.
set -eu
check=$1
module=$2

fail() { echo "FAIL $check: $*" >&2; exit 1; }
pass() { echo "ok $check: $*"; }

case $check in
exports)
    exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort)
    [ "$exports" = "CreateInstance" ] || fail "exports $(echo "$exports" | tr '\n' ' ')"
    pass "only CreateInstance" ;;
needed)
    # glibc's dynamic loader is part of the C library; on aarch64 it defines
    # the stack protector's __stack_chk_guard, so modules name it there.
    needed=$(readelf -dW "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
        grep -v '^ld-linux-[a-z0-9_-]*\.so\.[0-9]*$' | tr '\n' ' ')
    [ "$needed" = "libc.so.6 " ] || fail "needs $needed"
    runtime=$(nm -D --undefined-only "$module" | awk '{print $NF}' |
        grep -E '^(_Z|__cxa_|__gxx_personality|_Unwind_)' | grep -v '^__cxa_finalize' || true)
    [ -z "$runtime" ] || fail "uses the C++ runtime: $(echo "$runtime" | tr '\n' ' ')"
    pass "needs libc.so.6 only, no C++ runtime symbols" ;;
pic)
    readelf -hW "$module" | grep -Eq 'Type:[[:space:]]+DYN' || fail "not a shared object"
    if readelf -dW "$module" | grep -q 'TEXTREL'; then fail "has text relocations"; fi
    pass "DYN without TEXTREL" ;;
relro)
    readelf -lW "$module" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
    readelf -dW "$module" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "no BIND_NOW"
    pass "GNU_RELRO and BIND_NOW" ;;
stack-protector)
    nm -D --undefined-only "$module" | grep -q '__stack_chk_fail' || fail "no __stack_chk_fail import"
    pass "imports __stack_chk_fail" ;;
fortify)
    checked=$(nm -D --undefined-only "$module" | awk '{print $NF}' | grep -E '^__.*_chk(@|$)' |
        grep -v '__stack_chk_fail' | tr '\n' ' ' || true)
    ninja=${3:?fortify needs the ninja program}
    build=${4:?fortify needs the build directory}
    target=$(realpath --relative-to="$build" "$module")
    compiles=$("$ninja" -C "$build" -t commands "$target" | grep -E ' -c ')
    [ -n "$compiles" ] || fail "no compile commands found for $target"
    count=$(echo "$compiles" | wc -l)
    without=$(echo "$compiles" | grep -v -e '-D_FORTIFY_SOURCE=2' || true)
    [ -z "$without" ] || fail "compiled without -D_FORTIFY_SOURCE=2: $without"
    unoptimised=$(echo "$compiles" | grep -Ev -e ' -O[123s]( |$)' || true)
    [ -z "$unoptimised" ] || fail "compiled without optimisation: $unoptimised"
    pass "all $count objects compiled with -D_FORTIFY_SOURCE=2 and optimisation; checked calls: ${checked:-none with a known size}" ;;
noexecstack)
    stack=$(readelf -lW "$module" | grep 'GNU_STACK') || fail "no GNU_STACK header"
    if echo "$stack" | grep -q 'RWE'; then fail "executable stack: $stack"; fi
    pass "GNU_STACK is RW" ;;
*)
    echo "unknown check: $check" >&2
    exit 2 ;;
esac
