#!/usr/bin/env python3
"""Drives one browser-pane session through its DevTools-protocol endpoint as
an automation client would: list the targets, attach to the first page over
the browser socket, navigate, wait for the load, evaluate, take a screenshot.

    cdp_smoke.py PORT URL [SCREENSHOT.png]

Prints one JSON line with what it saw; exits 0 when every step worked.
Python's standard library only (a small WebSocket client is below).
"""
import base64
import http.client
import json
import os
import socket
import struct
import sys
import time
import urllib.parse


class WebSocket:
    """Client side of RFC 6455, text frames only, enough for the protocol."""

    def __init__(self, url, timeout=20):
        parts = urllib.parse.urlsplit(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                   f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("the endpoint closed during the handshake")
            head += chunk
        status = head.split(b"\r\n", 1)[0]
        if b" 101 " not in status + b" ":
            raise ConnectionError(f"handshake refused: {status.decode(errors='replace')}")

    def send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("the endpoint closed the socket")
            data += chunk
        return data

    def receive(self):
        message = b""
        while True:
            first, second = self._exactly(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack(">H", self._exactly(2))[0]
            elif size == 127:
                size = struct.unpack(">Q", self._exactly(8))[0]
            payload = self._exactly(size)
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("the endpoint closed the socket")
            if opcode == 0x9:
                continue
            message += payload
            if first & 0x80:
                return message.decode()


class Client:
    def __init__(self, url):
        self.socket = WebSocket(url)
        self.next_id = 0
        self.events = []

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        while True:
            answer = json.loads(self.socket.receive())
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def wait_event(self, method, session=None, limit=20):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            for index, event in enumerate(self.events):
                if event.get("method") == method and (session is None or event.get("sessionId") == session):
                    return self.events.pop(index)
            self.events.append(json.loads(self.socket.receive()))
        raise TimeoutError(f"no {method} within {limit} s")


def get_json(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", path)
    response = connection.getresponse()
    body = response.read()
    if response.status != 200:
        raise RuntimeError(f"GET {path}: {response.status}")
    return json.loads(body)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    port, url = int(argv[1]), argv[2]
    shot_path = argv[3] if len(argv) > 3 else None
    seen = {}
    version = get_json(port, "/json/version")
    seen["browser"] = version["Browser"]
    pages = [target for target in get_json(port, "/json/list") if target["type"] == "page"]
    seen["targets"] = len(pages)
    if not pages:
        raise RuntimeError("the session has no page")

    client = Client(version["webSocketDebuggerUrl"])
    target_id = pages[0]["id"]
    session = client.call("Target.attachToTarget", {"targetId": target_id, "flatten": True})["sessionId"]
    client.call("Page.enable", session=session)
    client.call("Runtime.enable", session=session)
    client.call("Page.navigate", {"url": url}, session=session)
    client.wait_event("Page.loadEventFired", session=session)
    evaluated = client.call("Runtime.evaluate", {"expression": "({title: document.title, href: location.href})",
                                                 "returnByValue": True}, session=session)
    seen["page"] = evaluated["result"]["value"]
    shot = client.call("Page.captureScreenshot", {"format": "png"}, session=session)
    picture = base64.b64decode(shot["data"])
    if picture[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError("the screenshot is not a PNG")
    width, height = struct.unpack(">II", picture[16:24])
    seen["screenshot"] = {"width": width, "height": height, "bytes": len(picture)}
    if shot_path:
        with open(shot_path, "wb") as out:
            out.write(picture)
    print(json.dumps(seen))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as error:  # one line for the caller, not a trace
        print(f"cdp_smoke: {error}", file=sys.stderr)
        sys.exit(1)
