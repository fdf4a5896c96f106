#!/usr/bin/env bash
# Every test of the build takes processor slots when the run has a resource file
# (scripts/test.sh): one without any would run on top of the tests that compute.
#   every_test_has_slots_test.sh BUILD-FOLDER
set -euo pipefail
cd "$1"
ctest --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
# Placeholders of test programs not built have nothing to run.
bare = [t["name"] for t in tests if not t["name"].endswith("_NOT_BUILT")
        and not any(p["name"] == "RESOURCE_GROUPS" for p in t.get("properties", []))]
for name in bare:
    print("FAIL no processor slots:", name)
print(f"{len(tests) - len(bare)} of {len(tests)} tests take processor slots")
sys.exit(1 if bare else 0)
'
