#!/usr/bin/env bash
# End-to-end check of models and modes: kyn-gui with kyn-core-fake in demo mode adds a
# model on the settings page, checks it, picks it in the composer's chip and switches the
# sandbox mode; kyn-core-fake's request log must hold what each step sent, and the
# screenshots of the model page and the mode control are checked.
#   models_e2e.sh <kyn-gui> <kyn-core-fake> <output folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
gui_env_enter "models end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/models.js" "$here/models.js"
printf '{"record": {"requests": "%s/requests.jsonl"}}\n' "$out" >"$out/record.json"

pid=""

KYN_CORE_FAKE_SCRIPT="$out/record.json" KYN_GUI_TEST_SCRIPT="$out/models.js" "$gui" --workspace "$out/ws" \
  >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "models" "$out/models-page.png" 90
screenshot "$out/gui.err" "confirm" "$out/full-access-confirm.png" 60
screenshot "$out/gui.err" "modes" "$out/modes.png" 60
wait_step "$out/gui.err" "models ok" 30
for shot in "$out/models-page.png" "$out/full-access-confirm.png" "$out/modes.png"; do
  check_shot "$shot"
done
kill -TERM "$pid"
wait "$pid" || true
pid=""

# What kyn-core-fake was asked, in order, with the params each step must carry.
python3 - "$out/requests.jsonl" "$out/ws" <<'PY' || fail "kyn-core-fake's request log misses a step"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
calls = [(r.get("method"), r.get("params") or {}) for r in reqs if "method" in r]
def find(method, check=lambda p: True, after=-1):
    for i, (m, p) in enumerate(calls):
        if i > after and m == method and check(p):
            return i
    sys.exit(f"no {method} after call {after}")
save = find("model/save", lambda p: p.get("name") == "e2e-model" and p.get("api_key") == "sk-e2e-secret"
            and p.get("api_base") == "https://api.deepseek.com/v1" and p.get("provider_id") == "deepseek"
            and "original_name" not in p)
find("model/verify", lambda p: p.get("name") == "e2e-model")
sel = find("model/session/set", lambda p: p.get("model_name") == "e2e-model" and p.get("session_id"), save)
find("model/workspace/set", lambda p: p.get("model_name") == "e2e-model", sel)
back = find("model/session/set", lambda p: p.get("model_name") == "demo-echo", sel)
find("model/session/set", lambda p: p.get("model_name") == "e2e-model", back)
mode = find("runtime/sandbox_mode/set", lambda p: p.get("mode") == "read-only")
derive = find("sandbox/derive_policy", lambda p: p.get("mode") == "read-only", mode)
policy = find("sandbox/set_policy", lambda p: p.get("policy", {}).get("mode") == "read-only" and "session_id" not in p, derive)
find("permission/approval_mode/set", lambda p: p.get("mode") == "on-request", policy)
full = find("permission/enter_full_access", lambda p: p.get("workspace_root"), policy)
find("session/set_meta", lambda p: "danger-full-access" in json.dumps(p), full)
print("request log: model/save, verify, session and workspace selection, sandbox and full access all present")
PY
grep -o 'E2E: verified: .*' "$out/gui.err" | head -1
grep -o 'E2E: chip: .*' "$out/gui.err" | head -1
grep -o 'E2E: usage: .*' "$out/gui.err" | head -1
echo "models end to end: all checks passed; screenshots in $out"
