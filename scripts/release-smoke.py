#!/usr/bin/env python3
"""A short check of the shipped build (no test hooks), which the test suite never runs otherwise.

`veltora --headless` starts on a fresh data folder and a free port, answers `ping` and a read, and ends
on SIGTERM without leaving bridge.json; `cv --version` prints the version; `cv_mcp` answers
`initialize` and `tools/list` on the database veltora made. Every wait is bounded.

Usage: scripts/release-smoke.py <build-dir>
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

START_WAIT_S = 60  # a busy machine; the program itself starts in well under a second
EXIT_WAIT_S = 30
CALL_WAIT_S = 30


class SmokeFailure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise SmokeFailure(text)


def private_env(base):
    """The environment of a program that must touch nothing of the user's."""
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "VLTR_DATA_DIR"):
        env.pop(key, None)
    env.update(
        HOME=base,
        XDG_DATA_HOME=base,
        XDG_CONFIG_HOME=os.path.join(base, "config"),
        XDG_CACHE_HOME=os.path.join(base, "cache"),
        VLTR_KEYRING_SERVICE="veltora-release-smoke",
        VLTR_LEGACY_KEY_FILE=os.path.join(base, "master.key"),
        VLTR_LOG="warn",
    )
    return env


def read_lines(stream, sink):
    for line in iter(stream.readline, ""):
        sink.append(line)


def call(port, token, name, body):
    request = urllib.request.Request(
        f"http://127.0.0.1:{port}/ipc/{name}",
        data=json.dumps(body).encode(),
        headers={"Content-Type": "application/json", "X-Veltora-Token": token},
        method="POST",
    )
    with urllib.request.urlopen(request, timeout=CALL_WAIT_S) as answer:
        check(answer.status == 200, f"{name}: status {answer.status}")
        return json.loads(answer.read().decode())


def check_veltora(build, base):
    data_dir = os.path.join(base, "veltora")
    bridge_file = os.path.join(data_dir, "bridge.json")
    child = subprocess.Popen(
        [os.path.join(build, "veltora"), "--headless", "--port", "0"],
        env=private_env(base),
        stdin=subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    out, err = [], []
    readers = [threading.Thread(target=read_lines, args=(s, sink), daemon=True) for s, sink in ((child.stdout, out), (child.stderr, err))]
    for reader in readers:
        reader.start()
    try:
        deadline = time.monotonic() + START_WAIT_S
        address = None
        while address is None:
            check(child.poll() is None, f"veltora ended with {child.returncode} before serving:\n{''.join(err)}")
            check(time.monotonic() < deadline, f"veltora printed no address within {START_WAIT_S} s:\n{''.join(err)}")
            address = next((m for m in (re.search(r"Veltora UI: http://127\.0\.0\.1:(\d+)/#token=(\S+)", l) for l in out) if m), None)
            if address is None:
                time.sleep(0.1)
        port, token = int(address.group(1)), address.group(2)
        check(port > 0, "veltora serves on port 0")
        # bridge.json is written before the address line.
        with open(bridge_file, encoding="utf-8") as f:
            info = json.load(f)
        check(info.get("port") == port, f"bridge.json names port {info.get('port')}, not {port}")

        pong = call(port, token, "ping", {})
        check(isinstance(pong, str) and pong, f"ping answered {pong!r}")
        projects = call(port, token, "list_projects", {})
        check(isinstance(projects, list) and any(p.get("id") == "default" for p in projects),
              f"list_projects answered {projects!r}")

        child.send_signal(signal.SIGTERM)
        try:
            code = child.wait(timeout=EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            raise SmokeFailure(f"veltora did not end within {EXIT_WAIT_S} s of SIGTERM")
        check(code == 0, f"veltora ended with {code} on SIGTERM:\n{''.join(err)}")
        check(not os.path.exists(bridge_file), "veltora left bridge.json behind")
        check(os.path.exists(os.path.join(data_dir, "corvane.db")), "veltora made no database")
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def check_cv(build, base):
    done = subprocess.run([os.path.join(build, "cv"), "--version"], env=private_env(base), capture_output=True,
                          text=True, timeout=CALL_WAIT_S, stdin=subprocess.DEVNULL)
    check(done.returncode == 0, f"cv --version ended with {done.returncode}: {done.stderr}")
    check(re.search(r"\d+\.\d+\.\d+", done.stdout), f"cv --version printed {done.stdout!r}")


def check_cv_mcp(build, base):
    env = private_env(base)
    env["VLTR_DATA_DIR"] = base  # the database veltora made
    lines = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2024-11-05", "capabilities": {}, "clientInfo": {"name": "smoke", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list", "params": {}},
    ]
    text = "".join(json.dumps(line) + "\n" for line in lines)
    try:
        # The input ends after the last request: the server answers what it read, then exits.
        done = subprocess.run([os.path.join(build, "cv_mcp")], input=text, env=env, capture_output=True, text=True,
                              timeout=CALL_WAIT_S)
    except subprocess.TimeoutExpired:
        raise SmokeFailure(f"cv_mcp did not end within {CALL_WAIT_S} s after its input ended")
    answers = {}
    for line in done.stdout.splitlines():
        if line.strip():
            message = json.loads(line)
            answers[message.get("id")] = message
    init = answers.get(1, {}).get("result", {})
    check(init.get("serverInfo", {}).get("name"), f"cv_mcp answered initialize with {answers.get(1)!r}:\n{done.stderr}")
    tools = answers.get(2, {}).get("result", {}).get("tools")
    check(isinstance(tools, list) and tools, f"cv_mcp answered tools/list with {answers.get(2)!r}:\n{done.stderr}")
    check(done.returncode == 0, f"cv_mcp ended with {done.returncode}:\n{done.stderr}")


def main():
    if len(sys.argv) != 2:
        print("usage: release-smoke.py <build-dir>", file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    base = tempfile.mkdtemp(prefix="veltora-release-smoke-")
    try:
        for name, step in (("veltora", check_veltora), ("cv", check_cv), ("cv_mcp", check_cv_mcp)):
            step(build, base)
            print(f"release smoke: {name} ok")
    except (SmokeFailure, OSError, ValueError) as e:
        print(f"release smoke failed: {e}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
