#!/usr/bin/python3
"""The manifest JSON Schema accepts the manifests we ship and refuses what
the host library's reader refuses.

Usage: check_manifest_schema.py SCHEMA MANIFEST...
Exits 77 (skipped) without python3-jsonschema.
"""
import copy
import json
import sys

try:
    import jsonschema
except ImportError:
    print("skip: python3-jsonschema is not installed (scripts/install_deps.sh installs it)")
    sys.exit(77)

schema_path, *manifests = sys.argv[1:]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

for path in manifests:
    with open(path, encoding="utf-8") as f:
        manifest = json.load(f)
    errors = [e.message for e in validator.iter_errors(manifest)]
    assert not errors, (path, errors)

with open(manifests[0], encoding="utf-8") as f:
    ours = json.load(f)


def changed(change):
    manifest = copy.deepcopy(ours)
    change(manifest, manifest["parameters"][0])
    return manifest


# Each a change the reader refuses (see tests/host_library/manifest_test.cpp).
refused = {
    "manifest_version 2": lambda m, p: m.update(manifest_version=2),
    "module with a slash": lambda m, p: m.update(module="a/b"),
    "id of three": lambda m, p: m.update(id="KOV"),
    "id with ';'": lambda m, p: m.update(id="KO;R"),
    "id past U+00FF": lambda m, p: m.update(id="KO\u0100R"),
    "no name": lambda m, p: m.pop("name"),
    "two-line description": lambda m, p: m.update(description="two\nlines"),
    "version a number": lambda m, p: m.update(version=1),
    "contract_version 2": lambda m, p: m.update(contract_version=2),
    "kernels without their variable": lambda m, p: m.pop("kernel_variable"),
    "a kernel twice": lambda m, p: m.update(kernels=["a", "a"]),
    "lower-case variable": lambda m, p: m.update(kernel_variable="lower"),
    "unknown member": lambda m, p: m.update(verison="1"),
    "unknown parameter member": lambda m, p: p.update(lable="x"),
    "type float": lambda m, p: p.update(type="float"),
    "upper-case name": lambda m, p: p.update(name="Brightness"),
    "keyword with ';'": lambda m, p: p.update(keyword=" BRIGHT;"),
    "keyword ending in a digit": lambda m, p: p.update(keyword=" B2"),
    "keyword ending in a blank": lambda m, p: p.update(keyword=" B "),
    "keyword starting with a digit": lambda m, p: p.update(keyword="2B"),
    "default a fraction": lambda m, p: p.update(default=0.5),
    "record_maximum past 32 bits": lambda m, p: p.update(record_maximum=2**31),
    "parameter not an object": lambda m, p: m["parameters"].append(3),
}
for what, change in refused.items():
    assert not validator.is_valid(changed(change)), what
# Extensions are allowed anywhere.
assert validator.is_valid(changed(lambda m, p: (m.update({"x-a": 1}), p.update({"x-b": [1]}))))
print(f"ok: the schema accepts {len(manifests)} manifests and refuses {len(refused)} changes")
