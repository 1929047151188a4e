#!/usr/bin/env bash
# End-to-end check of updates on a real release archive of this build. The release is
# this build's kyn-gui stamped as stable v1.0.0 (kyn-gui-release-e2e), whose update
# service is a loopback catalogue and whose signing key is made here; the build's install
# rules lay out its archive and the test installs it from there. The installed kyn-gui
# finds 1.1.0 (a signed archive of the same build), shows it in the title bar and in the
# settings section, downloads it (the server stalls the first download: the page says so
# and its retry is clicked), asks before installing, swaps the installation, quits
# and is started again from the new folder.
#   update_e2e.sh <kyn-gui> <kyn-core-fake> <output folder> <release kyn-gui> <build folder>
set -euo pipefail

# shellcheck source=../gui_env.sh
source "$(dirname "$0")/../gui_env.sh"
# The display wrapper passes on three arguments; the others travel in the environment.
if [[ "${1:-}" != "--inner" ]]; then
  KYN_UPDATE_E2E_RELEASE=$(realpath "${4:?release kyn-gui}")
  KYN_UPDATE_E2E_BUILD=$(realpath "${5:?build folder}")
  export KYN_UPDATE_E2E_RELEASE KYN_UPDATE_E2E_BUILD
  set -- "$1" "$2" "$3"
fi
gui_env_enter "update end-to-end test" "$0" "$@"
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=e2e_common.sh
source "$here/e2e_common.sh"
page_script "$out/update.js" "$here/update.js"

pid=""
server=""
relaunched=""
cleanup() {
  end_child "$pid"
  end_child "$server"
  # The updater started it, not this script: it is ended only while it is still that build.
  if [[ -n "$relaunched" ]]; then pkill -x -f "$install/bin/kyn-gui" 2>/dev/null || true; fi
  wait 2>/dev/null || true
}

# The catalogue, the archive and its signature, and the hit report, on one loopback port.
mkdir -p "$out/site"
python3 -u - "$out/site" "$out/server.port" >"$out/server.log" 2>&1 <<'PY' &
import http.server, json, os, sys, threading
site, portfile = sys.argv[1], sys.argv[2]
said = threading.Lock()
stalled = threading.Event()
def log(*words):  # one whole line at a time: requests are served on threads of their own
    with said:
        print(*words, flush=True)
class H(http.server.BaseHTTPRequestHandler):
    def send(self, code, body=b"", kind="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        log("GET", self.path, self.headers.get("User-Agent"))
        if self.path == "/api/v1/download/packages":
            with open(os.path.join(site, "catalogue.json"), "rb") as f:
                return self.send(200, f.read(), "application/json")
        name = os.path.basename(self.path)
        path = os.path.join(site, name)
        if self.path.startswith("/files/") and os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
            if name.endswith(".tar.gz") and not stalled.is_set():
                # The first download gets its headers and then nothing, until it hangs up.
                stalled.set()
                log("STALL", self.path)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.flush()
                self.rfile.read(1)
                log("HUNG UP", self.path)
                return
            return self.send(200, body)
        self.send(404)
    def do_POST(self):
        log("POST", self.path, self.headers.get("User-Agent"))
        self.send(200)
    def log_message(self, *a):
        pass
srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
with open(portfile + ".tmp", "w") as f:
    f.write(str(srv.server_address[1]))
os.rename(portfile + ".tmp", portfile)
srv.serve_forever()
PY
server=$!
wait_until 60 '[[ -s "$out/server.port" ]]' || fail "the catalogue server did not start"
port=$(cat "$out/server.port")
origin=http://127.0.0.1:$port

# The signing key of this run; the build carries its public half.
openssl genpkey -algorithm ed25519 -out "$out/release.pem" 2>/dev/null
pubkey=$(openssl pkey -in "$out/release.pem" -pubout -outform DER | tail -c 32 | base64 -w0)

# The release archive as CPack lays it out: what the build's install rules install (stripped,
# as CPack strips), with the release build as bin/kyn-gui and the release's version marker.
stage=$out/stage/kyn_1.0.0_linux-amd64
cmake --install "$KYN_UPDATE_E2E_BUILD" --prefix "$stage" --strip >"$out/install.log" 2>&1 ||
  fail "installing the build failed (see $out/install.log)"
strip -o "$stage/bin/kyn-gui" "$KYN_UPDATE_E2E_RELEASE" || fail "could not strip the release build"
echo v1.0.0 >"$stage/.kyn-install"
mkdir -p "$out/packages"
archive=$out/packages/kyn_1.0.0_linux-amd64.tar.gz
tar -czf "$archive" -C "$out/stage" kyn_1.0.0_linux-amd64
listing=$(tar -tzf "$archive")
for entry in kyn_1.0.0_linux-amd64/.kyn-install kyn_1.0.0_linux-amd64/bin/kyn-gui kyn_1.0.0_linux-amd64/bin/kyn-team \
  'kyn_1.0.0_linux-amd64/lib/([^/]+/)?kyn/kyn-recording-codec\.so' 'kyn_1.0.0_linux-amd64/share/applications/[^/]+\.desktop'; do
  grep -Eqx "$entry" <<<"$listing" || fail "the archive lacks $entry"
done
# The release takes its service origin and key from the test, and gives up on the stalled
# download sooner than a user's minute; the download that follows sends without a pause.
export KYN_E2E_RELEASE_ORIGIN=$origin KYN_E2E_RELEASE_KEY=$pubkey
KYN_E2E_RELEASE_STALL_SECONDS=$(e2e_limit 10)
export KYN_E2E_RELEASE_STALL_SECONDS

# Installed from the archive, as a user would.
mkdir -p "$out/opt"
tar -xzf "$archive" -C "$out/opt"
install=$out/opt/kyn_1.0.0_linux-amd64

# Release 1.1.0: the same build under a new top folder and marker, signed.
mkdir -p "$out/next"
tar -xzf "$archive" -C "$out/next"
mv "$out/next/kyn_1.0.0_linux-amd64" "$out/next/kyn_1.1.0_linux-amd64"
echo v1.1.0 >"$out/next/kyn_1.1.0_linux-amd64/.kyn-install"
asset=kyn-agent_1.1.0_linux-amd64.tar.gz
tar -czf "$out/site/$asset" -C "$out/next" kyn_1.1.0_linux-amd64
openssl pkeyutl -sign -inkey "$out/release.pem" -rawin -in "$out/site/$asset" -out "$out/site/sig.bin"
base64 -w0 "$out/site/sig.bin" >"$out/site/$asset.sig"
digest=$(sha256sum "$out/site/$asset" | cut -d' ' -f1)
size=$(stat -c %s "$out/site/$asset")
cat >"$out/site/catalogue.json" <<JSON
{"data":{"packages":[{"channel":"stable","versionId":9,"appKey":"kyn-app","platform":"linux-amd64",
"productVersion":"1.1.0","fileUrl":"/files/$asset","fileSize":$size,"sha256Hash":"$digest",
"releaseNotes":["**Faster** start","Fixes <b>raw</b> text"]}]}}
JSON

KYN_GUI_TEST_SCRIPT=$out/update.js "$install/bin/kyn-gui" --workspace "$out/ws" >"$out/gui.out" 2>"$out/gui.err" &
pid=$!
screenshot "$out/gui.err" "indicator" "$out/update-indicator.png" 120
screenshot "$out/gui.err" "settings" "$out/update-settings.png" 60 "$out/update-indicator.png"
screenshot "$out/gui.err" "stalled" "$out/update-stalled.png" 240 "$out/update-settings.png"
grep -q "^STALL /files/" "$out/server.log" || fail "the download the page calls stalled was not the stalled one"
x_click "$out/gui.err" retry 1 30
wait_step "$out/gui.err" "screenshot confirm" 120
capture "$out/update-confirm.png"
# The build started after the swap runs the same page script: it only reports in.
printf '%s\n' 'console.log("E2E: relaunched " + location.href);' >"$out/update.js"
touch "$KYN_GUI_TEST_ACK_DIR/confirm"

# Installing quits this kyn-gui and starts the installed one again.
wait_until 30 '! kill -0 "$pid" 2>/dev/null' || fail "kyn-gui did not quit after installing"
wait "$pid" || fail "kyn-gui exited badly after installing"
pid=""
wait_until 60 'grep -q "E2E: relaunched" "$out/gui.err"' || fail "the installed build was not started again"
# The updater started it without us: found by its full path, ended by its id.
relaunched=$(pgrep -x -f "$install/bin/kyn-gui" | head -1 || true)

[[ "$(cat "$install/.kyn-install")" == "v1.1.0" ]] || fail "the installation was not replaced"
leftovers=$(find "$out/opt" -mindepth 1 -maxdepth 1 -name '.*' | wc -l)
((leftovers == 0)) || fail "staging or backup folders were left: $(ls -a "$out/opt")"
grep -q "POST /api/v1/download/packages/9/hit KYN-App-Update-Check" "$out/server.log" || fail "no download hit was reported"
grep -q "GET /files/$asset KYN-App-Update" "$out/server.log" || fail "the archive was not fetched"
# The user's desktop entry, registered by the first start, was made the new build's again.
grep -rqs --include=kyn-app.log '"update.desktop_entry_refreshed"' "$out" || fail "the updater did not refresh the desktop entry"
entry=$(basename "$(ls "$install"/share/applications/*.desktop)")
grep -qx "Exec=$install/bin/kyn-gui %u" "$XDG_DATA_HOME/applications/$entry" ||
  fail "the user's desktop entry does not start the installation"
for shot in indicator settings stalled confirm; do check_shot "$out/update-$shot.png"; done
echo "update end to end: all checks passed; screenshots in $out"
