#!/usr/bin/python3
"""Scripted HTTP/1.1 server for the command tests and the benchmark.

Run with Debian's /usr/bin/python3 (standard library only):

    http_server.py --record FILE [--script FILE] [--port N] [--host A]

Listens on 127.0.0.1 (or the loopback address A; port N, 0 picks a free one)
and prints exactly one line on stdout once listening:

    READY <port>

Every request is read whole (head, then a body of Content-Length bytes or a
chunked one) and appended to the record file as one compact JSON line before
anything is answered:

    {"n":0,"request_line":"GET /api/x?y=1 HTTP/1.1","method":"GET",
     "target":"/api/x?y=1","headers":[["Host","127.0.0.1:5"],...],
     "raw_head":"GET ...\\r\\n...\\r\\n\\r\\n","body":"..."}

Texts are the raw bytes read as Latin-1, so every byte survives unchanged.

Script (JSON, every key optional; {} answers 200 with the body []):

    {
      "replies": [REPLY, ...],          # by order of arrival
      "paths": {"/api/x": [REPLY, ...]} # by path (the target without its
                                        # query), with its own count
    }

A request takes the next entry of its path's list, else of "replies"; past the
end of a list its last entry is used again.

REPLY (every key optional):

    "status": 200, "reason": "OK"     status line; a status without "reason"
                                      gets the standard phrase, or none
    "headers": [[name, value], ...]   extra head lines, in order
    body, one of                      "body": text (UTF-8), "latin1": text
                                      (each character one byte), "hex": bytes,
                                      "json": any JSON value (compact),
                                      "nest": N (N "[" then N "]"),
                                      "alerts": N (N recent-alert records),
                                      "candles": N (N bars); none: no body
    "content_length": N               the Content-Length sent (default: the
                                      body's length); "no_length": true sends
                                      none and ends the body by closing
    "head_delay_ms": N                wait before the head
    "body_delay_ms": N                send the head, wait, then the body
    "stall_after": N                  send the head and N bytes of the body,
                                      then hold the connection
    "writes": [N, ...]                send the head, then the body in writes
                                      of N bytes each, the rest in a last one
    "write_delay_ms": N               the pause before each of those writes
    "hang": true                      never answer; hold the connection
    "close": true                     close after this reply (default: keep
                                      the connection for the next request)

A held connection ends when the client closes it or after 60 seconds.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time

HOLD_LIMIT_S = 60.0

REASONS = {
    100: "Continue", 101: "Switching Protocols", 200: "OK", 201: "Created",
    202: "Accepted", 203: "Non-Authoritative Information", 204: "No Content",
    205: "Reset Content", 206: "Partial Content", 300: "Multiple Choices",
    301: "Moved Permanently", 302: "Found", 303: "See Other",
    304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect",
    400: "Bad Request", 401: "Unauthorized", 403: "Forbidden",
    404: "Not Found", 405: "Method Not Allowed", 409: "Conflict",
    418: "I'm a teapot", 422: "Unprocessable Content",
    429: "Too Many Requests", 500: "Internal Server Error",
    502: "Bad Gateway", 503: "Service Unavailable", 504: "Gateway Timeout",
}


def recent_alerts(count):
    kinds = ["hod_break", "lod_break", "volume_acceleration", "squeeze"]
    out = []
    for i in range(count):
        out.append({
            "alert_id": "a%d" % i, "symbol": "SYM%d" % (i % 300),
            "alert_type": kinds[i % len(kinds)],
            "timestamp": "2024-03-0%dT14:%02d:%02d.123456Z" % (1 + i % 9, i % 60, (i * 7) % 60),
            "price": 10.5 + i * 0.01, "volume": 1000000 + i * 137,
            "volume_ratio": 2.5, "percent_move": 3.25,
            "float_shares": 25000000 + i, "market_cap": 1.5e9,
            "sector": "Technology", "industry": "Software", "country": "US",
            "quality_tier": "ABC"[i % 3], "recommendation": "TAKE",
            "confidence": 0.75, "company_name": "Company %d" % i,
            "data_source": "live", "vwap_distance_pct": 1.2,
            "break_count": i % 5, "session": "regular",
        })
    return out


def candles(count):
    start = 1709300000
    return [{"time": start + i * 5, "open": 10.0 + i * 0.01, "high": 10.2 + i * 0.01,
             "low": 9.9 + i * 0.01, "close": 10.1 + i * 0.01, "volume": 1000 + i}
            for i in range(count)]


def body_of(reply):
    if "body" in reply:
        return reply["body"].encode("utf-8")
    if "latin1" in reply:
        return reply["latin1"].encode("latin-1")
    if "hex" in reply:
        return bytes.fromhex(reply["hex"])
    if "json" in reply:
        return json.dumps(reply["json"], separators=(",", ":")).encode("utf-8")
    if "nest" in reply:
        return b"[" * reply["nest"] + b"]" * reply["nest"]
    if "alerts" in reply:
        return json.dumps(recent_alerts(reply["alerts"]), separators=(",", ":")).encode()
    if "candles" in reply:
        return json.dumps(candles(reply["candles"]), separators=(",", ":")).encode()
    return None


def prepare(reply):
    """Builds the bytes of a reply once, so serving it costs only the send."""
    reply = dict(reply)
    reply.setdefault("status", 200)
    body = body_of(reply)
    status = reply["status"]
    reason = reply.get("reason", REASONS.get(status, ""))
    lines = ["HTTP/1.1 %d %s" % (status, reason) if reason else "HTTP/1.1 %d " % status]
    for name, value in reply.get("headers", []):
        lines.append("%s: %s" % (name, value))
    if not reply.get("no_length"):
        length = reply.get("content_length", len(body) if body is not None else 0)
        lines.append("Content-Length: %d" % length)
    if reply.get("close") or reply.get("no_length"):
        lines.append("Connection: close")
    reply["_head"] = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    reply["_body"] = body or b""
    return reply


class Script:
    def __init__(self, data):
        self.lock = threading.Lock()
        self.replies = [prepare(r) for r in data.get("replies", [])] or [prepare({"json": []})]
        self.paths = {p: [prepare(r) for r in rs] for p, rs in data.get("paths", {}).items()}
        self.counts = {}

    def next(self, path):
        with self.lock:
            key = path if path in self.paths else None
            lst = self.paths[path] if key is not None else self.replies
            i = self.counts.get(key, 0)
            self.counts[key] = i + 1
            return lst[min(i, len(lst) - 1)]


class Recorder:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.lock = threading.Lock()
        self.n = 0

    def write(self, entry):
        with self.lock:
            entry["n"] = self.n
            self.n += 1
            self.file.write(json.dumps(entry, separators=(",", ":")) + "\n")
            self.file.flush()


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError
        self.buf += data

    def read_until(self, marker):
        while marker not in self.buf:
            self.fill()
        i = self.buf.index(marker) + len(marker)
        out, self.buf = self.buf[:i], self.buf[i:]
        return out

    def read_exact(self, n):
        while len(self.buf) < n:
            self.fill()
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def read_request(self):
        head = self.read_until(b"\r\n\r\n")
        text = head.decode("latin-1")
        lines = text[:-4].split("\r\n")
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append([name, value.strip(" \t")])
        lower = {n.lower(): v for n, v in headers}
        body = b""
        if lower.get("transfer-encoding", "").lower() == "chunked":
            while True:
                size = int(self.read_until(b"\r\n").split(b";")[0], 16)
                chunk = self.read_exact(size + 2)[:-2]
                if size == 0:
                    break
                body += chunk
        elif "content-length" in lower:
            body = self.read_exact(int(lower["content-length"]))
        parts = lines[0].split(" ")
        return {
            "request_line": lines[0],
            "method": parts[0] if parts else "",
            "target": parts[1] if len(parts) > 1 else "",
            "headers": headers,
            "raw_head": text,
            "body": body.decode("latin-1"),
        }

    def hold(self):
        """Waits until the client goes away (or the hold limit passes)."""
        self.sock.settimeout(HOLD_LIMIT_S)
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass


def serve(conn_sock, script, recorder):
    conn = Connection(conn_sock)
    try:
        while True:
            try:
                request = conn.read_request()
            except EOFError:
                return
            recorder.write(request)
            reply = script.next(request["target"].split("?", 1)[0])
            if reply.get("hang"):
                conn.hold()
                return
            if reply.get("head_delay_ms"):
                time.sleep(reply["head_delay_ms"] / 1000.0)
            head, body = reply["_head"], reply["_body"]
            if "stall_after" in reply:
                conn_sock.sendall(head + body[:reply["stall_after"]])
                conn.hold()
                return
            if "writes" in reply:
                conn_sock.sendall(head)
                at = 0
                for size in reply["writes"] + [len(body)]:
                    time.sleep(reply.get("write_delay_ms", 0) / 1000.0)
                    conn_sock.sendall(body[at:at + size])
                    at += size
                    if at >= len(body):
                        break
            elif reply.get("body_delay_ms"):
                conn_sock.sendall(head)
                time.sleep(reply["body_delay_ms"] / 1000.0)
                conn_sock.sendall(body)
            else:
                conn_sock.sendall(head + body)
            if reply.get("close") or reply.get("no_length"):
                return
    except OSError:
        pass
    finally:
        try:
            conn_sock.close()
        except OSError:
            pass


def exit_with_parent():
    """A test that crashes cannot kill us; end once it is gone."""
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()

    data = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            data = json.load(f)
    script = Script(data)
    recorder = Recorder(args.record)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, args.port))
    listener.listen(128)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    sys.stdout.write("READY %d\n" % listener.getsockname()[1])
    sys.stdout.flush()

    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(sock, script, recorder), daemon=True).start()


if __name__ == "__main__":
    main()
