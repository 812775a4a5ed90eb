#!/usr/bin/python3
"""filterhost validate --json: one document that parses, for several modules.

Usage: check_validate_json.py FILTERHOST GOOD_MODULE UNLOADABLE_MODULE OPEN_EXPORTS_MODULE
"""
import json
import os
import subprocess
import sys

filterhost, good, unloadable, open_exports = sys.argv[1:5]
run = subprocess.run([filterhost, "validate", "--json", good, unloadable, open_exports, "absent"],
                     capture_output=True, check=False)
assert run.returncode == 1, run
assert run.stderr == b"", run.stderr
document = json.loads(run.stdout.decode("utf-8"))

assert document["passed"] is False
assert document["kernel"] == (os.environ.get("BRIGHTNESS_CONTRAST_KERNEL") or None), document["kernel"]
modules = document["modules"]
assert [m["module"] for m in modules] == [good, unloadable, open_exports, "absent"], modules
assert [m["passed"] for m in modules] == [True, False, False, False], modules

results = {m["module"]: {c["name"]: c["result"] for c in m["checks"]} for m in modules}
# A warning passes (sanitized builds need their runtime's libraries).
assert set(results[good].values()) <= {"pass", "warn"}, results[good]
assert len(results[good]) == 22, results[good]
assert results[unloadable]["loads"] == "fail"
assert set(list(results[unloadable].values())[1:]) == {"not-run"}, results[unloadable]
assert results[open_exports]["exports"] == "fail"
assert results[open_exports]["load-dependencies"] == "warn"
detail = next(c["detail"] for c in modules[2]["checks"] if c["name"] == "load-dependencies")
assert "libstdc++.so.6" in detail, detail

absent = modules[3]
assert absent["file"] is None and absent["checks"] == [], absent
assert absent["error"].startswith("no such module"), absent
forced = subprocess.run([filterhost, "validate", "--json", "--kernel", "sse41", good],
                        capture_output=True, check=False)
assert json.loads(forced.stdout.decode("utf-8"))["kernel"] == "sse41", forced
print("ok: validate --json")
