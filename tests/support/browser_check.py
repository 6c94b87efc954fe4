#!/usr/bin/env python3
"""Drives headless Chromium over its DevTools protocol against a running
development server and checks that its pages work in a real browser: the
index and its links, the eval page (code submitted through the form shows
its result), the control panel (a button posts and reports back) and the
code list leading to the editor.

Usage: browser_check.py BASE_URL
Prints one line per check ("ok <name>" or "FAILED <name>: <detail>") and
exits with status 0 when every check passed, 1 otherwise, 2 when the
browser could not be started. Only the standard library is used: the
WebSocket client below speaks just what the protocol needs."""

import base64
import hashlib
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request


class WebSocket:
    def __init__(self, url):
        assert url.startswith("ws://")
        host_port, _, path = url[5:].partition("/")
        host, _, port = host_port.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=120)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("WebSocket handshake: connection closed")
            head += chunk
        expected = base64.b64encode(hashlib.sha1(
            (key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        if b" 101 " not in head.split(b"\r\n")[0] or expected.encode() not in head:
            raise RuntimeError("WebSocket handshake refused: " + head.decode(errors="replace"))

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        length = len(payload)
        if length < 126:
            header += bytes([0x80 | length])
        elif length < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", length)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", length)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise RuntimeError("WebSocket closed")
            data += chunk
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            payload = self._exact(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise RuntimeError("WebSocket closed by the browser")
            if opcode in (0x9, 0xA):
                continue  # ping and pong carry nothing for us
            message += payload
            if first & 0x80:
                return message.decode()


class Page:
    def __init__(self, ws_url):
        self.ws = WebSocket(ws_url)
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        call_id = self.next_id
        self.ws.send(json.dumps({"id": call_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == call_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, awaitPromise=True,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result.get("result", {}).get("value")

    def open(self, url):
        self.call("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href === " + json.dumps(url))

    def wait_for(self, expression, seconds=60):
        give_up = time.time() + seconds
        value = None
        while time.time() < give_up:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise RuntimeError(f"timed out waiting for {expression} (last value {value!r})")


def start_browser(profile):
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if binary is None:
        return None, None
    process = subprocess.Popen(
        [binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-dev-shm-usage", f"--user-data-dir={profile}", "--remote-debugging-port=0",
         "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    give_up = time.time() + 120
    while time.time() < give_up:
        if os.path.exists(port_file):
            lines = open(port_file).read().split("\n")
            if lines and lines[0].strip():
                return process, int(lines[0])
        time.sleep(0.1)
    process.kill()
    return None, None


def main():
    base = sys.argv[1].rstrip("/")
    profile = tempfile.mkdtemp(prefix="marrowlark-browser-")
    process, port = start_browser(profile)
    if process is None:
        print("FAILED browser: chromium could not be started")
        shutil.rmtree(profile, ignore_errors=True)
        return 2
    failures = 0
    try:
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        page_target = next(t for t in targets if t.get("type") == "page")
        page = Page(page_target["webSocketDebuggerUrl"])
        page.call("Page.enable")
        page.call("Runtime.enable")

        def check(name, function):
            nonlocal failures
            try:
                function()
                print(f"ok {name}")
            except Exception as error:  # report and go on with the next check
                failures += 1
                print(f"FAILED {name}: {error}")

        def index():
            page.open(base + "/")
            title = page.evaluate("document.title")
            if title != "Marrowlark Game Toolkit Documentation":
                raise RuntimeError(f"title {title!r}")
            links = page.evaluate("[...document.querySelectorAll('nav a')].map(a => a.getAttribute('href'))")
            wanted = ["/", "/docs.html", "/src_backup_changes.html", "/kiln/control_panel/",
                      "/kiln/eval/", "/kiln/log/", "/kiln/code/"]
            if links != wanted:
                raise RuntimeError(f"links {links!r}")
            page.evaluate("document.querySelector('nav a[href=\"/kiln/eval/\"]').click()")
            page.wait_for("document.readyState === 'complete' && document.title === 'Eval'")

        def eval_page():
            page.open(base + "/kiln/eval/")
            page.evaluate("document.getElementById('code').value = '6 * 7'")
            page.evaluate("document.getElementById('submit').click()")
            page.wait_for("document.getElementById('result').textContent === '42'")
            page.evaluate("document.getElementById('code').value = 'raise \"no luck\"'")
            page.evaluate("document.getElementById('eval-form').requestSubmit()")
            page.wait_for("document.getElementById('result').textContent === 'no luck'")
            entries = page.evaluate("document.querySelectorAll('#history li').length")
            if entries != 2:
                raise RuntimeError(f"{entries} history entries")

        def control_panel():
            page.open(base + "/kiln/control_panel/")
            labels = page.evaluate("[...document.querySelectorAll('button[data-url]')].map(b => b.textContent)")
            if labels != ["Show Console", "Reset Game", "Record Gameplay", "Stop Recording",
                          "Replay Recording"]:
                raise RuntimeError(f"buttons {labels!r}")
            page.evaluate("document.querySelector('button[data-url=\"/kiln/show_console/\"]').click()")
            page.wait_for("document.getElementById('status').textContent === 'Show Console: done.'")

        def code_editor():
            page.open(base + "/kiln/code/")
            page.evaluate("document.querySelector('a[href=\"/kiln/code/edit/?file=app/main.rb\"]').click()")
            page.wait_for("document.readyState === 'complete' && document.title === 'app/main.rb'")
            text = page.evaluate("document.getElementById('code').value")
            if "def tick(args)" not in (text or ""):
                raise RuntimeError("the editor does not show app/main.rb")

        check("index", index)
        check("eval page", eval_page)
        check("control panel", control_panel)
        check("code editor", code_editor)
    except Exception as error:
        failures += 1
        print(f"FAILED browser session: {error}")
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
        shutil.rmtree(profile, ignore_errors=True)
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
