#!/bin/sh
# Fails unless the module's only exported dynamic symbol is CreateInstance.
set -eu
module=$1
exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort)
if [ "$exports" != "CreateInstance" ]; then
    echo "$module exports:" >&2
    echo "$exports" >&2
    exit 1
fi
echo "$module exports only CreateInstance"
