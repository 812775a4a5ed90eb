#!/bin/sh
# No fused multiply-add in the kernels' machine code: the transform's
# arithmetic rounds every product and sum on its own, and an instruction set
# that implies FMA (AVX-512 does for Clang) could let the compiler contract
# one. Disassembles every object given and fails on any FMA instruction.
#
# Usage: check_no_fused_multiply_add.sh <objdump> <object>...
set -eu
objdump=$1
shift
# x86: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd* (and
# AMD's FMA4 forms); aarch64: fmadd, fmsub, fnmadd, fnmsub, fmla, fmls.
pattern='[[:space:]](vfn?m(add|sub)|fn?m(add|sub)|fml[as])[[:alnum:].]*[[:space:]]'
found=0
for object in "$@"; do
    if ! listing=$("$objdump" -d --no-show-raw-insn "$object"); then
        echo "cannot disassemble $object" >&2
        exit 1
    fi
    hits=$(printf '%s\n' "$listing" | grep -E "$pattern" || true)
    if [ -n "$hits" ]; then
        echo "fused multiply-add in $object:" >&2
        printf '%s\n' "$hits" | head -5 >&2
        found=1
    fi
done
exit $found
