#!/usr/bin/env python3
"""Local SMTP servers for the report-mail tests, all on 127.0.0.1 in one process.

usage: smtp_fixture.py DIR

Writes DIR/ca.pem (the test authority the client is told to trust) and, once every server
listens, DIR/ports.json ({"tls": port, ...}). Each delivered message becomes
DIR/mail/<server>-<n>.json (envelope, login and the raw message in Base64); each AUTH attempt
a line "<login>\t<password>\t<ok>" in DIR/<server>.auth. Runs until SIGTERM.

Servers: tls (TLS from the first byte), starttls (STARTTLS required before anything else),
mismatch (certificate for another name), untrusted (certificate from another authority),
plain (no TLS at all, AUTH offered in clear), nostarttls (like plain, for a STARTTLS port),
silent (accepts and never answers). Every server with TLS requires AUTH; the password is
"s3cret-pw" for any login.
"""

import base64
import itertools
import json
import os
import signal
import socket
import ssl
import sys
import threading
import warnings
import logging

import trustme
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

PASSWORD = "s3cret-pw"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Recorder:
    def __init__(self, root, name):
        self.root = root
        self.name = name
        self.counter = itertools.count(1)
        self.lock = threading.Lock()

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        ok = password == PASSWORD
        with self.lock, open(os.path.join(self.root, self.name + ".auth"), "a", encoding="utf-8") as f:
            f.write(f"{login}\t{password}\t{ok}\n")
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else None
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "data": base64.b64encode(envelope.original_content or envelope.content).decode(),
        }
        path = os.path.join(self.root, "mail", f"{self.name}-{next(self.counter)}.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)
        return "250 OK"


def server_context(cert):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    cert.configure_cert(ctx)
    return ctx


def silent_server(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    held = []

    def accept():
        while True:
            conn, _ = listener.accept()
            held.append(conn)  # kept open, never answered

    threading.Thread(target=accept, daemon=True).start()
    return listener


def main():
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "mail"), exist_ok=True)
    ca = trustme.CA()
    other_ca = trustme.CA()
    ca.cert_pem.write_to_path(os.path.join(root, "ca.pem"))
    good = ca.issue_cert("localhost", "127.0.0.1")
    wrong_name = ca.issue_cert("other.invalid")
    foreign = other_ca.issue_cert("localhost", "127.0.0.1")

    # The server only knows of TLS it started itself (STARTTLS): with TLS from the first byte it
    # must be told to offer AUTH anyway.
    tls_auth = dict(auth_required=True, auth_require_tls=True)
    clear_auth = dict(auth_required=True, auth_require_tls=False)
    layouts = {
        "tls": dict(ssl_context=server_context(good), **clear_auth),
        "starttls": dict(tls_context=server_context(good), require_starttls=True, **tls_auth),
        "mismatch": dict(ssl_context=server_context(wrong_name), **clear_auth),
        "untrusted": dict(ssl_context=server_context(foreign), **clear_auth),
        "plain": dict(**clear_auth),
        "nostarttls": dict(**clear_auth),
    }
    ports = {}
    controllers = []
    for name, options in layouts.items():
        recorder = Recorder(root, name)
        port = free_port()
        controller = Controller(recorder, hostname="127.0.0.1", port=port, authenticator=recorder.authenticate,
                                server_hostname="fixture.localhost", data_size_limit=64 * 1024 * 1024, **options)
        controller.start()
        controllers.append(controller)
        ports[name] = port
    ports["silent"] = free_port()
    silent = silent_server(ports["silent"])
    ports["closed"] = free_port()

    with open(os.path.join(root, "ports.json.tmp"), "w", encoding="utf-8") as f:
        json.dump(ports, f)
    os.replace(os.path.join(root, "ports.json.tmp"), os.path.join(root, "ports.json"))

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    silent.close()
    for controller in controllers:
        controller.stop()


if __name__ == "__main__":
    main()
