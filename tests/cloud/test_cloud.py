#!/usr/bin/env python3
"""A loopback HTTPS stand-in for the cloud REST API, for tests only.

Serves on 127.0.0.1 with the certificate and key given on the command line,
prints "port N" once it listens, then reads commands on stdin, one per line,
and answers each with one line:

  queue STATUS DELAY_MS CLOSE BODYHEX   the next request gets this answer ("_"
                                        as BODYHEX: an empty body; "xN": N
                                        letters a)
                                        (CLOSE 1: the connection is dropped
                                        without any answer); "-" as BODYHEX
                                        keeps the route's default body
  records                               one "rec ..." line per request, then "end"
  most                                  "most N": the most requests that were
                                        being answered at once since the last
                                        clear (a request counts until its
                                        answer starts to go out)
  clear                                 forgets the records and the queue
  wait N                                blocks until N requests were recorded
  user NAME PASSWORD                    the account server knows this user

The account server's routes (POST /account/signup, /signin, /redeem,
/signout; JSON bodies, no Authorization) keep users and the credentials they
granted. A grant is 200 {"credential": "cred-N"} (a token starting "inv-"
redeems as {"invitation": token}); a refusal is 401 {"code": "0xE001F97E"}
(wrong name or password), 409 {"code": "0xE001F93D"} (name taken) or 401
{"code": "0xE001F97D"} (a token it never issued). Once it granted a
credential, the bearer routes (/auth, POST /qev) accept only credentials it
granted and still holds (401 otherwise, recorded as problem "credential").

Every request is matched against the route table below (method, path, Accept,
Content-Type and the Authorization form the route must carry). A request that
matches no route, or carries the wrong media type or form, is answered 400 and
recorded with the reason. The body is parsed with json; the record holds the
compact re-dump, so the tests compare against the standard library's reading.
"""

import json
import re
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

JSON = "application/vnd.orn.qev-v1.3+json; charset=utf-8"
PLAIN = "text/vnd.orn.qev-v1.3+plain; charset=utf-8"
SEG = r"([^/?#]+)"

ACCOUNT_REPLY = '{"id":"acct-1","token":"admin-1","devices":[{"id":"dev-1","token":"user-1","name":"pc"}]}'
QEV_REPLY = '{"id":"qev","plan":"gold","devices":[{"id":"dev-1"},{"id":"other-1","shared_data":{"name":"tab"}}]}'
ACCEPT_REPLY = '{"id":"acct-2","devices":[{"id":"dev-2","token":"user-2"}],"name":"family"}'

# name, method, path pattern, Accept, Content-Type (None: no body), auth kind, default body
ROUTES = [
    ("Authenticate", "POST", r"/auth", JSON, PLAIN, "bearer", '{"id":"acct-1","token":"admin-1"}'),
    ("Logout", "POST", r"/logout", PLAIN, PLAIN, "token", ""),
    ("CreateQev", "POST", r"/qev", JSON, JSON, "bearer", ACCOUNT_REPLY),
    ("UnlinkDevice", "POST", rf"/qev/{SEG}/device/{SEG}/unlink", PLAIN, PLAIN, "token", ""),
    ("GetQev", "GET", rf"/qev/{SEG}", JSON, None, "token", QEV_REPLY),
    ("UpdateDevice", "PUT", rf"/qev/{SEG}/device/{SEG}", PLAIN, JSON, "token", ""),
    ("InviteDevice", "POST", rf"/qev/{SEG}/invite", JSON, JSON, "token", '{"id":"inv-1"}'),
    ("AcceptInvitation", "POST", r"/invite/accept", JSON, JSON, "token", ACCEPT_REPLY),
    ("ActivateDevice", "POST", rf"/qev/{SEG}/device/{SEG}/activate", PLAIN, JSON, "token", ""),
    ("RemoveDevice", "POST", rf"/qev/{SEG}/device/{SEG}/remove", PLAIN, PLAIN, "token", ""),
    ("DeleteDevice", "DELETE", rf"/qev/{SEG}/device/{SEG}", PLAIN, None, "token", ""),
    ("CancelInvitation", "DELETE", rf"/invite/{SEG}/{SEG}", PLAIN, None, "token", ""),
    ("ResendInvitation", "POST", rf"/invite/{SEG}/{SEG}/resend", PLAIN, JSON, "token", ""),
    ("SendAlive", "POST", rf"/qev/{SEG}/device/{SEG}/alive", PLAIN, "either", "token", "24"),
    ("UpdateSharedData", "PUT", rf"/qev/{SEG}/device/{SEG}/shared", PLAIN, JSON, "token", ""),
    ("AddApp", "POST", rf"/qev/{SEG}/device/{SEG}/app", PLAIN, JSON, "token", ""),
    ("UpdateApp", "PUT", rf"/qev/{SEG}/device/{SEG}/app/{SEG}", PLAIN, JSON, "token", ""),
    ("DeleteApp", "DELETE", rf"/qev/{SEG}/device/{SEG}/app/{SEG}", PLAIN, None, "token", ""),
    ("AcceptAppInvitation", "POST", r"/invite/accept/app", JSON, JSON, "token", ACCEPT_REPLY),
    ("GetDevice", "GET", rf"/qev/{SEG}/device/{SEG}", JSON, None, "token", '{"id":"dev-1"}'),
    ("CreateAppAction", "POST", rf"/action/qev/{SEG}/device/{SEG}/app/{SEG}\?origin_id={SEG}", PLAIN, JSON,
     "token", ""),
    ("CancelAppActions", "POST", rf"/action/qev/{SEG}/device/{SEG}/app/{SEG}/cancel", PLAIN, JSON, "token", ""),
    ("RemoveAppActions", "POST", rf"/action/qev/{SEG}/device/{SEG}/app/{SEG}/remove", PLAIN, JSON, "token", ""),
    ("StartAppActions", "POST", rf"/action/qev/{SEG}/device/{SEG}/app/{SEG}/start", PLAIN, JSON, "token", ""),
    ("ReportAppActionResults", "POST", rf"/action/qev/{SEG}/device/{SEG}/app/{SEG}/result", PLAIN, JSON,
     "token", ""),
]
ACCOUNT_JSON = "application/json"
ACCOUNT_BODY = "application/json; charset=utf-8"
# name, path, the members the body must hold
ACCOUNT_ROUTES = [
    ("SignUp", "/account/signup", ("name", "password", "third")),
    ("SignIn", "/account/signin", ("name", "password")),
    ("Redeem", "/account/redeem", ("token",)),
    ("SignOut", "/account/signout", ("credential",)),
]
# Tokens the cloud's replies hand out: redeemable for a credential.
ISSUED_TOKENS = {"admin-1", "user-1", "user-2"}
AUTH = re.compile(r'^QevAuth (bearer|token)="([^"]*)"$')

state = threading.Condition()
queue = []
records = []
users = {}
granted = set()
grants = [0]
# Requests being answered now, and the most at once since the last clear.
busy = [0, 0]


def refusal(status, code):
    return status, json.dumps({"code": code})


def account_answer(name, members):
    """The account server's answer (status, body) to a well-formed request."""
    def grant():
        grants[0] += 1
        credential = "cred-%d" % grants[0]
        granted.add(credential)
        return 200, json.dumps({"credential": credential})

    if name == "SignUp":
        if members["name"] in users:
            return refusal(409, "0xE001F93D")
        users[members["name"]] = members["password"]
        return grant()
    if name == "SignIn":
        if users.get(members["name"]) != members["password"]:
            return refusal(401, "0xE001F97E")
        return grant()
    if name == "Redeem":
        token = members["token"]
        if token.startswith("inv-"):
            return 200, json.dumps({"invitation": token})
        if token in ISSUED_TOKENS or token in granted:
            return grant()
        return refusal(401, "0xE001F97D")
    granted.discard(members["credential"])
    return 200, ""


def account_route(command, path, accept, ctype, auth, body):
    """(route, problem, status, reply) of an account route, or None."""
    for name, route_path, wanted in ACCOUNT_ROUTES:
        if command != "POST" or path != route_path:
            continue
        if accept != ACCOUNT_JSON:
            return name, "accept", 400, ""
        if ctype != ACCOUNT_BODY:
            return name, "content-type", 400, ""
        if auth is not None:
            return name, "authorization", 400, ""
        try:
            members = json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return name, "body", 400, ""
        if (not isinstance(members, dict) or sorted(members) != sorted(wanted)
                or not all(isinstance(v, str) for v in members.values())):
            return name, "body", 400, ""
        with state:
            status, reply = account_answer(name, members)
        return name, "", status, reply
    return None


def hexs(text):
    if text is None:
        return "~"
    return (text if isinstance(text, bytes) else text.encode("utf-8")).hex() or "-"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        with state:
            busy[0] += 1
            busy[1] = max(busy[1], busy[0])
        self.counted = True
        try:
            self.answer()
        finally:
            self.uncount()

    def uncount(self):
        """The request stops counting as being answered; called before its
        answer goes out, so that a client waiting for it cannot overlap it."""
        if self.counted:
            self.counted = False
            with state:
                busy[0] -= 1

    def answer(self):
        length = self.headers.get("Content-Length")
        body = self.rfile.read(int(length)) if length else b""
        accept = self.headers.get("Accept")
        ctype = self.headers.get("Content-Type")
        auth = self.headers.get("Authorization")
        route, problem, default = None, "", ""
        status = 200
        account = account_route(self.command, self.path, accept, ctype, auth, body)
        if account is not None:
            route, problem, status, default = account
        for name, method, pattern, want_accept, want_type, auth_kind, reply in ROUTES:
            if account is None and method == self.command and re.fullmatch(pattern, self.path):
                route, default = name, reply
                if accept != want_accept:
                    problem = "accept"
                elif want_type == "either":
                    if ctype != (JSON if body else PLAIN):
                        problem = "content-type"
                elif want_type is None:
                    if ctype is not None or body:
                        problem = "content-type"
                elif ctype != want_type:
                    problem = "content-type"
                m = AUTH.match(auth or "")
                if not problem and (m is None or m.group(1) != auth_kind):
                    problem = "authorization"
                if not problem and auth_kind == "bearer":
                    with state:
                        if grants[0] and m.group(2) not in granted:
                            problem = "credential"
                break
        if route is None:
            problem = "route"
        if body.startswith(b"\xef\xbb\xbf"):
            parsed = "bom"
        elif not body:
            parsed = ""
        else:
            try:
                parsed = json.dumps(json.loads(body.decode("utf-8")), separators=(",", ":"), ensure_ascii=False)
            except (ValueError, UnicodeDecodeError):
                parsed = "!"
        fields = [self.command, self.path, route or "", problem, accept, ctype, auth, length, body, parsed]
        with state:
            records.append("rec " + " ".join(hexs(f) for f in fields))
            answer = queue.pop(0) if queue else None
            state.notify_all()
        delay, close, reply = 0, False, default
        if problem:
            status, reply = (401 if problem == "credential" else 400), ""
        if answer is not None:
            status, delay, close, body_hex = answer
            if body_hex.startswith("x"):
                reply = "a" * int(body_hex[1:])
            elif body_hex != "-":
                reply = bytes.fromhex(body_hex).decode("utf-8") if body_hex != "" else ""
        if delay:
            time.sleep(delay / 1000.0)
        self.uncount()
        if close:
            self.close_connection = True
            self.connection.shutdown(2)
            return
        data = reply.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ACCOUNT_JSON if account is not None else (accept or PLAIN))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    cert, key = sys.argv[1], sys.argv[2]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    out = sys.stdout
    out.write("port %d\n" % server.server_address[1])
    out.flush()
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "queue":
            with state:
                queue.append((int(words[1]), int(words[2]), words[3] == "1", words[4] if words[4] != "_" else ""))
            out.write("ok\n")
        elif words[0] == "records":
            with state:
                for r in records:
                    out.write(r + "\n")
            out.write("end\n")
        elif words[0] == "most":
            with state:
                out.write("most %d\n" % busy[1])
        elif words[0] == "clear":
            with state:
                records.clear()
                queue.clear()
                busy[1] = busy[0]
            out.write("ok\n")
        elif words[0] == "user" and len(words) == 3:
            with state:
                users[words[1]] = words[2]
            out.write("ok\n")
        elif words[0] == "wait":
            with state:
                state.wait_for(lambda: len(records) >= int(words[1]), timeout=30)
            out.write("ok\n")
        else:
            out.write("?\n")
        out.flush()


if __name__ == "__main__":
    main()
