#!/usr/bin/env python3
"""Drives the phone pages of a running program in headless Chromium over the
DevTools protocol, as a phone's user would: the remote page's Play and
volume slider, a pad of the pad page, and Listen. Checks each effect through
the program's own API and prints one JSON object of what it saw.

    drive_pages.py http://127.0.0.1:PORT KEY PROFILE_FOLDER
"""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request

BASE, KEY, PROFILE = sys.argv[1], sys.argv[2], sys.argv[3]


def api(path, body=None):
    req = urllib.request.Request(BASE + path, headers={"X-Key": KEY})
    if body is not None:
        req.data = json.dumps(body).encode()
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def until(check, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            value = check()
            if value:
                return value
        except Exception:
            pass
        time.sleep(0.1)
    return None


class Socket:
    """A WebSocket client, just enough for the DevTools protocol."""

    def __init__(self, url):
        host_port, path = url[len("ws://"):].split("/", 1)
        host, port = host_port.split(":")
        self.s = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        self.buffer = b""
        self.next_id = 0

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.s.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(data) < 126:
            head += bytes([0x80 | len(data)])
        elif len(data) < 65536:
            head += bytes([0x80 | 126]) + len(data).to_bytes(2, "big")
        else:
            head += bytes([0x80 | 127]) + len(data).to_bytes(8, "big")
        self.s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = int.from_bytes(self._read(2), "big")
            elif n == 127:
                n = int.from_bytes(self._read(8), "big")
            payload = self._read(n)
            message += payload
            if b0 & 0x80:
                return message.decode()

    def call(self, method, **params):
        self.next_id += 1
        self.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.receive())
            if reply.get("id") == self.next_id:
                return reply

    def evaluate(self, expression):
        reply = self.call("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        return reply.get("result", {}).get("result", {}).get("value")


def main():
    seen = {}
    os.makedirs(PROFILE, exist_ok=True)
    browser = subprocess.Popen(
        ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--no-default-browser-check", "--disable-background-networking",
         "--user-data-dir=" + PROFILE, "--remote-debugging-port=0",
         "--autoplay-policy=no-user-gesture-required", "--allow-loopback-in-peer-connection",
         "--disable-features=WebRtcHideLocalIpsWithMdns", BASE + "/?k=" + KEY],
        stdout=subprocess.DEVNULL, stderr=open(os.path.join(PROFILE, "..", "chromium.log"), "w"))
    try:
        port_file = os.path.join(PROFILE, "DevToolsActivePort")
        if not until(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1):
            seen["error"] = "no DevTools port"
            return seen
        port = open(port_file).read().split("\n")[0]

        def page_socket(path_part):
            def find():
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
                    for t in json.loads(r.read()):
                        if t.get("type") == "page" and path_part in t.get("url", ""):
                            return t["webSocketDebuggerUrl"]
            url = until(find)
            return Socket(url) if url else None

        page = page_socket(BASE)
        if not page:
            seen["error"] = "no page"
            return seen
        seen["live"] = bool(until(lambda: page.evaluate("document.getElementById('dot').classList.contains('live')")))
        seen["title_text"] = page.evaluate("document.getElementById('title').textContent")
        seen["document_title"] = page.evaluate("document.title")
        seen["x_pictures"] = page.evaluate("document.querySelectorAll('img[src=\"x\"]').length")
        seen["key_left_in_address"] = page.evaluate("location.search")

        # Play.
        seen["playing_before"] = api("/api/state")["playing"]
        page.evaluate("document.getElementById('play').click()")
        seen["playing_after"] = bool(until(lambda: api("/api/state")["playing"]))

        # The volume slider, moved and let go.
        page.evaluate("""(() => { const v = document.getElementById('volume');
            for (const x of [-5, -10, -20]) { v.value = x; v.dispatchEvent(new Event('input')); }
            v.dispatchEvent(new Event('change')); })()""")
        seen["volume_db"] = until(lambda: (lambda s: s["volume_db"] if s["volume_db"] == -20 else None)(api("/api/state")))

        # Listen: the station's tone arrives on this page.
        page.evaluate("document.getElementById('listen').click()")
        level = until(lambda: page.evaluate("""(async () => {
            if (!pc) return 0;
            const stats = await pc.getStats();
            let level = 0;
            stats.forEach((r) => { if (r.type === 'inbound-rtp' && r.kind === 'audio' && r.audioLevel) level = r.audioLevel; });
            return level; })()"""), 30)
        seen["audio_level"] = level or 0
        seen["listen_line"] = page.evaluate("document.getElementById('listenstate').textContent")

        # The pad page: the first pad pressed and let go.
        filter_before = api("/api/state")["filter"]["on"]
        page.evaluate("location.href = '/pad'")
        seen["pad_live"] = bool(until(lambda: page.evaluate("!!document.querySelector('.ctl.pad') && document.getElementById('dot').classList.contains('live')")))
        page.evaluate("""(() => { const p = document.querySelector('.ctl.pad');
            p.dispatchEvent(new PointerEvent('pointerdown', {pointerId: 7, bubbles: true}));
            p.dispatchEvent(new PointerEvent('pointerup', {pointerId: 7, bubbles: true})); })()""")
        seen["filter_flipped"] = bool(until(lambda: api("/api/state")["filter"]["on"] != filter_before))
        return seen
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()


if __name__ == "__main__":
    print(json.dumps(main()))
