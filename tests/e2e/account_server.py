#!/usr/bin/env python3
"""A loopback account service for the end-to-end test: sign-in flows that complete
after two polls, a profile, the appearance and plugin-market sessions.
   account_server.py <port file> [port]   (writes the port there once listening)"""
import errno
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, HTTPServer

polls = {}
SESSION = {"access_token": "e2e-access", "refresh_token": "e2e-refresh", "access_token_expires_in": 3600,
           "email": "e2e@example.com", "device_id": "e2e-device"}


class Handler(BaseHTTPRequestHandler):
    def reply(self, data, status=200):
        body = json.dumps({"data": data} if status < 400 else {"error": data}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def authorised(self):
        return self.headers.get("Authorization") == "Bearer e2e-access"

    def do_GET(self):
        if self.path.startswith("/api/v1/auth/desktop/flows/"):
            flow = self.path.rsplit("/", 1)[1]
            polls[flow] = polls.get(flow, 0) + 1
            if polls[flow] < 2:
                return self.reply({"status": "pending"})
            return self.reply({"status": "completed", "ticket": "ticket-" + flow})
        if self.path == "/api/v1/auth/me":
            if not self.authorised():
                return self.reply({"code": "AUTH_INVALID_TOKEN"}, 401)
            return self.reply({"user_id": "u-e2e", "email": "e2e@example.com", "display_name": "E2E Tester",
                               "portal_url": "http://127.0.0.1:%d" % self.server.server_port})
        if self.path == "/api/v1/products/agent/preferences":
            return self.reply({"language": "zh", "theme": "system", "diffTheme": "github"})
        self.reply({"code": "NOT_FOUND"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(length) or b"{}")
        if self.path == "/api/v1/auth/desktop/flows":
            return self.reply({"flow_id": "flow-%d" % (len(polls) + 1),
                               "login_url": "https://login.invalid/desktop", "expires_in": 600})
        if self.path == "/api/v1/auth/desktop/ticket-exchange":
            return self.reply(SESSION if body.get("ticket", "").startswith("ticket-") else {"code": "BAD_TICKET"},
                              200 if body.get("ticket") else 400)
        if self.path == "/api/v1/auth/refresh":
            return self.reply(SESSION)
        if self.path == "/api/v1/plugin-market/sessions":
            if not self.authorised():
                return self.reply({"code": "AUTH_INVALID_TOKEN"}, 401)
            return self.reply({"token": "e2e-market", "applicationId": body.get("applicationId"),
                               "environmentId": "sandbox", "subjectId": "u-e2e",
                               "expiresAt": int(time.time()) + 3600})
        self.reply({"code": "NOT_FOUND"}, 404)

    def log_message(self, fmt, *args):
        sys.stderr.write("account-server: " + (fmt % args) + "\n")


# The build's test origin fixes the port: a run of this test from another build tree on the
# same machine may hold it for a while, so the port is waited for, not failed on.
while True:
    try:
        server = HTTPServer(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0), Handler)
        break
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        time.sleep(0.2)
with open(sys.argv[1], "w") as f:
    f.write(str(server.server_port))
server.serve_forever()
