"""Headless Chromium driven over the DevTools protocol, for the tests that
open the program's web pages as their users would: the browser started with
the flags a loopback-only network needs, a page's socket found by its
address, and just enough of a WebSocket client to call the protocol."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.request


def until(check, seconds=20):
    """The first true value of check() within `seconds`, polled every 0.1 s;
    None when there was none (an exception counts as not yet)."""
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


class Chromium:
    """Headless Chromium on `url` with a profile folder of its own, its
    errors written to `log`. Without both loopback flags it gathers no ICE
    candidate on a machine with nothing but loopback; without its sandbox it
    runs only as root, where it must."""

    def __init__(self, url, profile, log, flags=()):
        os.makedirs(profile, exist_ok=True)
        self.profile = profile
        sandbox = ["--no-sandbox"] if os.geteuid() == 0 else []
        self.process = subprocess.Popen(
            ["chromium", "--headless=new", *sandbox, "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking",
             "--user-data-dir=" + profile, "--remote-debugging-port=0",
             "--autoplay-policy=no-user-gesture-required", "--allow-loopback-in-peer-connection",
             "--disable-features=WebRtcHideLocalIpsWithMdns", *flags, url],
            stdout=subprocess.DEVNULL, stderr=open(log, "w"))

    def _port(self, seconds):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        if not until(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1, seconds):
            return None
        return open(port_file).read().split("\n")[0]

    def browser(self, seconds=20):
        """The socket of the browser itself (its Browser domain), or None."""
        port = self._port(seconds)
        if not port:
            return None

        def find():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/version", timeout=5) as r:
                return json.loads(r.read())["webSocketDebuggerUrl"]
        url = until(find, seconds)
        return Socket(url) if url else None

    def page(self, address_part, seconds=20):
        """The socket of the page whose address holds `address_part`, or None."""
        port = self._port(seconds)
        if not port:
            return None

        def find():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=5) as r:
                for t in json.loads(r.read()):
                    if t.get("type") == "page" and address_part in t.get("url", ""):
                        return t["webSocketDebuggerUrl"]
        url = until(find, seconds)
        return Socket(url) if url else None

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
