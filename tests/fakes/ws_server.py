#!/usr/bin/python3
"""Scripted WebSocket feed server for the tests and the benchmark.

Run with Debian's /usr/bin/python3 (python3-websockets 10.4):

    ws_server.py --record FILE [--script FILE] [--cert PEM --key PEM] [--port N]

Listens on 127.0.0.1 (port N, 0 picks a free one), TLS when --cert/--key are
given, serves "/api/ws/alerts", "/api/ws/news" and "/api/ws/patterns" (any
other path gets 404, or a scripted plain HTTP reply), and prints exactly one
line on stdout once listening:

    READY <port>

Script (JSON, every key optional; {} accepts every client and holds it):

    {
      "connections": [CONN, ...],            # by order of arrival
      "paths": {"/api/ws/news": [CONN, ...]}, # per path, with its own count
      "http": [HTTP, ...]                     # plain GETs of other paths
    }

The program reaches its feeds and its server calls at one address, so the
server calls can be answered here too. HTTP is {"path": REGEX, "status": 200,
"json": any JSON value} or, instead of "json", {"text": "..."}: a GET of any
path but the three above, whose path (as sent, without the query) the
regular expression matches whole, gets the first such entry's reply, after
which the connection closes.

A connection takes the next entry of its path's list in "paths", else of
"connections"; past the end of a list its last entry is used again.

CONN is one of
    {"reject": 403, "body": "text"}   answer the upgrade with that HTTP status
    {"hang": true}                    read the request, never answer it
    {"actions": [ACTION, ...]}        upgrade, then run the actions; after the
                                      last one hold the connection until the
                                      client ends it
    {"reply": {"headers": [[k, v]]},  the same, but the 101 reply (with these
     "actions": [ACTION, ...]}        extra header lines after the library's
                                      own) is not written: "reply" actions
                                      write it, in whatever pieces they choose

ACTION, by its "do" key. A payload is "text" (a string), "json" (any JSON
value, written compactly in the script's key order) or "hex" (raw bytes):

    {"do": "text", payload, "repeat": N}   text frame(s) through the library
    {"do": "binary", payload}              binary frame
    {"do": "ping", payload}                protocol ping (default: empty)
    {"do": "pong", payload}                unsolicited protocol pong
    {"do": "frame", "opcode": N, payload,  hand-made frame, written raw: bad
     "fin": true, "rsv": 0}                UTF-8, fragments, reserved bits
    {"do": "raw", "hex": "..."}            bytes straight to the socket
    {"do": "reply", "from": A, "to": B,    the bytes [A:B] of the held-back 101
     "hex": "..."}                         reply (a Python slice: both optional,
                                           negative counts from the end), then
                                           the hex bytes, in one TCP write
    {"do": "close", "code": N,             close frame (no "code": an empty
     "reason": "...", "wait_ms": 1000}     close frame), then wait for the
                                           client's reply, then end TCP
    {"do": "eof"}                          end TCP without a close frame (TLS:
                                           without close_notify)
    {"do": "reset"}                        end TCP with a reset
    {"do": "sleep", "ms": N}
    {"do": "stop_reading"}                 read nothing more from the client: its
                                           frames and the end of its stream go
                                           unseen, as with a peer that is stuck
    {"do": "expect", "timeout_ms": N,      wait for the client's next text or
     "text": "..."}                        binary message (equal to "text");
                                           messages are taken in order of
                                           arrival, also those that came
                                           before the action began
    {"do": "alerts", "count": N,           N generated alerts, one text frame
     "rate": R, "stamp": true,             each, R per second (0: at once),
     "symbol": "..."}                      all of that symbol when given
    {"do": "blast", "count": N, payload,   N copies of the payload (default: a
     "chunk_bytes": 1048576}               generated alert), framed once and
                                           written in large chunks, so the
                                           sender is never the bottleneck
    {"do": "hold", "ms": N}                wait until the client ends the
                                           connection (or N ms)

Generated alerts are {"type":"Alert","data":{...}} with a complete row of
about 770 bytes; "session_volume" holds the sequence number (from 0 within
the action) and, with "stamp", "volume" holds the send time in nanoseconds
since the Unix epoch (system clock).

Record (JSON lines, written compactly without blanks, appended and flushed
one by one; "t" is seconds since start, "conn" the connection's index in
order of arrival, from 0):

    {"event": "request", "target": "/api/ws/alerts?api_key=k", "path": "...",
     "query": "api_key=k", "params": {"api_key": ["k"]}, "headers": [[k, v]]}
         ("target" is the request target of the GET line, as sent)
    {"event": "hang"} / {"event": "reject", "status": 403}
    {"event": "frame", "opcode": "text|binary|ping|pong|close|continuation",
     "fin": true, "text": "...", "hex": "...", "code": N, "reason": "..."}
         (every frame the client sends; "text" when the payload is UTF-8,
          "hex" otherwise; a close frame carries "code" and "reason" instead,
          or nothing when it is empty)
    {"event": "sent", "do": "alerts|blast", "count": N, "bytes": B,
     "seconds": S}   (and, for alerts, "wall": the system clock when the
                     last was sent)
    {"event": "expect_timeout"}
    {"event": "action_error", "do": "...", "error": "..."}
    {"event": "disconnect", "error": "..."}   the TCP connection is gone
"""

import argparse
import asyncio
import datetime
import http
import json
import os
import re
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

from websockets.exceptions import ConnectionClosed
from websockets.frames import Close
from websockets.legacy.server import WebSocketServerProtocol, serve

PATHS = ("/api/ws/alerts", "/api/ws/news", "/api/ws/patterns")
OPCODES = {0: "continuation", 1: "text", 2: "binary", 8: "close", 9: "ping", 10: "pong"}
START = time.monotonic()


class Recorder:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")

    def write(self, conn, event, **fields):
        line = {"t": time.monotonic() - START, "conn": conn, "event": event}
        line.update(fields)
        self.file.write(json.dumps(line, ensure_ascii=False, separators=(",", ":")) + "\n")
        self.file.flush()


class Script:
    def __init__(self, data):
        self.connections = data.get("connections", [])
        self.paths = data.get("paths", {})
        self.http = data.get("http", [])
        self.counters = {}

    def pick(self, path):
        key = path if path in self.paths else None
        entries = self.paths[path] if key else self.connections
        if not entries:
            return {}
        n = self.counters.get(key, 0)
        self.counters[key] = n + 1
        return entries[min(n, len(entries) - 1)]

    def http_reply(self, path):
        for entry in self.http:
            if not re.fullmatch(entry["path"], path):
                continue
            if "json" in entry:
                body = json.dumps(entry["json"], separators=(",", ":"), ensure_ascii=False).encode("utf-8")
                kind = "application/json"
            else:
                body = entry.get("text", "").encode("utf-8")
                kind = "text/plain; charset=utf-8"
            return http.HTTPStatus(entry.get("status", 200)), [("Content-Type", kind)], body
        return None


def payload_of(action, default=None):
    if "hex" in action:
        return bytes.fromhex(action["hex"])
    if "text" in action:
        return action["text"].encode("utf-8")
    if "json" in action:
        return json.dumps(action["json"], separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    return default


def frame_bytes(opcode, payload, fin=True, rsv=0):
    head = bytes([(0x80 if fin else 0) | ((rsv & 7) << 4) | (opcode & 0x0F)])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 1 << 16:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


# The QUIC fake (quic_server/alert.go) builds the same text from the same
# template, so both transports carry messages of the same size and shape.
ALERT_TEMPLATE = (
    '{"type":"Alert","data":{"timestamp":"%s","bar_timestamp":"%s",'
    '"symbol":"%s","alert_type":"%s","alert_type_code":"%s","alert_type_display":"%s",'
    '"price":%.2f,"move_amount":%.2f,"move_percent":%.2f,"volume":%d,"volume_display":"%s",'
    '"volume_ratio":%.1f,"tier":"%s","tier_display":"%s","details":"%s","country":"US",'
    '"float_display":"12.4M","float_shares":12400000,"short_percent":8.7,"reverse_split_date":null,'
    '"market_cap_display":"$245.3M","company_name":"%s","sector":"Healthcare",'
    '"industry":"Biotechnology","data_source":"live","recommendation":"%s",'
    '"confidence_score":%.2f,'
    '"reasoning":["Volume 4.2x average"],"has_breaking_news":false,"session_volume":%d}}'
)
ALERT_KINDS = [
    ("hod_break", "H", "HOD Break"),
    ("lod_break", "L", "LOD Break"),
    ("volume_acceleration", "V", "Volume Accel"),
    ("top_reversal", "T", "Top Reversal"),
    ("bottom_reversal", "B", "Bottom Reversal"),
    ("squeeze", "S", "Squeeze"),
    ("micro_squeeze", "M", "Micro Squeeze"),
    ("open_momentum", "O", "Open Momentum"),
    ("fade_entry", "F", "Fade Entry"),
    ("hod_reversal", "R", "HOD Reversal"),
    ("lod_bounce", "D", "LOD Bounce"),
]
ALERT_SYMBOLS = [
    ("ABVX", "Abivax Therapeutics Inc."),
    ("KZIA", "Kazia Pharmaceuticals Ltd"),
    ("NVOS", "Novos Biologic Systems Corp."),
    ("PLRX", "Pliant Regenerative Holdings"),
    ("SNTI", "Senti Molecular Sciences Inc."),
    ("TNON", "Tenon Surgical Devices Inc."),
    ("VRAX", "Virax Diagnostics Group plc"),
    ("ZVSA", "Zivesa Genomics Incorporated"),
]
ALERT_TIERS = ["A", "B", "C"]
ALERT_RECOMMENDATIONS = ["TAKE", "CAUTION", "PASS"]


def short_volume(v):
    if v >= 1_000_000:
        return "%.1fM" % (v / 1e6)
    if v >= 1_000:
        return "%.1fK" % (v / 1e3)
    return "%d" % v


def generated_alert(seq, stamp=0, symbol=None):
    kind = ALERT_KINDS[seq % len(ALERT_KINDS)]
    sym = ALERT_SYMBOLS[seq % len(ALERT_SYMBOLS)]
    if symbol is not None:
        sym = (json.dumps(symbol)[1:-1], sym[1])
    tier = ALERT_TIERS[seq % len(ALERT_TIERS)]
    now = datetime.datetime.now(datetime.timezone.utc)
    ts = now.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (now.microsecond // 1000)
    bar = now.replace(second=now.second - now.second % 5, microsecond=0).strftime("%Y-%m-%dT%H:%M:%SZ")
    price = 3.0 + (seq % 500) / 100
    bar_volume = 100000 + (seq % 97) * 1375
    volume = stamp if stamp else bar_volume
    details = "%s at %.2f on %.1fx volume" % (kind[2], price, 4.2)
    return ALERT_TEMPLATE % (
        ts, bar, sym[0], kind[0], kind[1], kind[2],
        price, price * 0.12, 12.0 + seq % 9, volume, short_volume(bar_volume), 4.2,
        tier, tier, details, sym[1], ALERT_RECOMMENDATIONS[seq % len(ALERT_RECOMMENDATIONS)],
        0.55 + (seq % 40) / 100, seq,
    )


class FakeProtocol(WebSocketServerProtocol):
    """One client connection; records what arrives and picks its script entry."""

    script = None
    recorder = None
    next_index = 0

    def connection_made(self, transport):
        self.index = FakeProtocol.next_index
        FakeProtocol.next_index += 1
        self.plan = {}
        self.reply = None  # the 101 reply held back for "reply" actions
        super().connection_made(transport)

    def connection_lost(self, exc):
        self.recorder.write(self.index, "disconnect", error=str(exc) if exc else None)
        super().connection_lost(exc)

    async def process_request(self, path, request_headers):
        url = urllib.parse.urlsplit(path)
        self.recorder.write(
            self.index, "request", target=path, path=url.path, query=url.query,
            params=urllib.parse.parse_qs(url.query, keep_blank_values=True),
            headers=[[k, v] for k, v in request_headers.raw_items()])
        if url.path not in PATHS:
            return self.script.http_reply(url.path) or (http.HTTPStatus.NOT_FOUND, [], b"not found\n")
        self.plan = self.script.pick(url.path)
        if self.plan.get("hang"):
            self.recorder.write(self.index, "hang")
            await asyncio.get_running_loop().create_future()
        if "reject" in self.plan:
            status = http.HTTPStatus(self.plan["reject"])
            self.recorder.write(self.index, "reject", status=status.value)
            return status, [], self.plan.get("body", status.phrase + "\n").encode()
        return None

    def write_http_response(self, status, headers, body=None):
        if status != http.HTTPStatus.SWITCHING_PROTOCOLS or "reply" not in self.plan:
            return super().write_http_response(status, headers, body)
        self.response_headers = headers
        for key, value in self.plan["reply"].get("headers", []):
            headers[key] = value
        self.reply = ("HTTP/1.1 101 Switching Protocols\r\n" + str(headers)).encode()

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        fields = {"opcode": OPCODES.get(frame.opcode, int(frame.opcode)), "fin": frame.fin}
        data = bytes(frame.data)
        if frame.opcode == 8:
            if len(data) >= 2:
                fields["code"] = struct.unpack("!H", data[:2])[0]
                fields["reason"] = data[2:].decode("utf-8", "replace")
        else:
            try:
                fields["text"] = data.decode("utf-8")
            except UnicodeDecodeError:
                fields["hex"] = data.hex()
        self.recorder.write(self.index, "frame", **fields)
        return frame


class Session:
    def __init__(self, ws):
        self.ws = ws
        self.inbox = asyncio.Queue()

    def record(self, event, **fields):
        self.ws.recorder.write(self.ws.index, event, **fields)

    async def read_messages(self):
        try:
            while True:
                await self.inbox.put(await self.ws.recv())
        except ConnectionClosed:
            pass

    async def write_raw(self, data):
        if self.ws.transport.is_closing():
            raise ConnectionError("connection already closed")
        self.ws.transport.write(data)
        await self.ws.drain()

    async def close(self, action):
        code = action.get("code")
        reason = action.get("reason", "")
        data = b"" if code is None else struct.pack("!H", code) + reason.encode("utf-8")
        # Our own payload, so codes the library would refuse to send (none,
        # 1005, 1006, out of range) can be tested too.
        await self.ws.write_close_frame(Close(1005 if code is None else code, reason), data)
        try:
            await asyncio.wait_for(asyncio.shield(self.ws.close_connection_task),
                                   action.get("wait_ms", 1000) / 1000)
        except asyncio.TimeoutError:
            self.ws.transport.abort()

    def end_tcp(self, reset):
        sock = self.ws.transport.get_extra_info("socket")
        if reset:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        else:
            # Below TLS on purpose: the peer sees the stream end without a
            # close frame and, on TLS, without close_notify.
            sock.shutdown(socket.SHUT_RDWR)
        self.ws.transport.abort()

    async def alerts(self, action):
        count, rate, stamp = action.get("count", 0), action.get("rate", 0), action.get("stamp", False)
        symbol = action.get("symbol")
        began = time.monotonic()
        total = 0
        for i in range(count):
            if rate:
                delay = began + i / rate - time.monotonic()
                if delay > 0:
                    await asyncio.sleep(delay)
            text = generated_alert(i, time.time_ns() if stamp else 0, symbol)
            await self.ws.send(text)
            total += len(text.encode("utf-8"))
        self.record("sent", do="alerts", count=count, bytes=total, seconds=time.monotonic() - began,
                    wall=time.time())

    async def blast(self, action):
        count = action.get("count", 0)
        message = payload_of(action, generated_alert(0).encode("utf-8"))
        frame = frame_bytes(1, message)
        per_chunk = max(1, action.get("chunk_bytes", 1 << 20) // len(frame))
        chunk = frame * per_chunk
        began = time.monotonic()
        left = count
        while left >= per_chunk:
            await self.write_raw(chunk)
            left -= per_chunk
        if left:
            await self.write_raw(frame * left)
        self.record("sent", do="blast", count=count, bytes=count * len(frame),
                    seconds=time.monotonic() - began)

    async def expect(self, action):
        deadline = time.monotonic() + action.get("timeout_ms", 10000) / 1000
        while True:
            try:
                message = await asyncio.wait_for(self.inbox.get(), max(0, deadline - time.monotonic()))
            except asyncio.TimeoutError:
                self.record("expect_timeout")
                return
            if "text" not in action or message == action["text"]:
                return

    async def hold(self, ms=None):
        try:
            await asyncio.wait_for(asyncio.shield(self.ws.wait_closed()), ms / 1000 if ms else None)
        except asyncio.TimeoutError:
            pass

    async def run(self, action):
        do = action.get("do")
        if do == "text":
            text = payload_of(action, b"").decode("utf-8")
            for _ in range(action.get("repeat", 1)):
                await self.ws.send(text)
        elif do == "binary":
            await self.ws.send(payload_of(action, b""))
        elif do in ("ping", "pong", "frame"):
            opcode = {"ping": 9, "pong": 10}.get(do, action.get("opcode", 1))
            await self.write_raw(frame_bytes(opcode, payload_of(action, b""),
                                             action.get("fin", True), action.get("rsv", 0)))
        elif do == "raw":
            await self.write_raw(payload_of(action, b""))
        elif do == "reply":
            if self.ws.reply is None:
                raise ValueError("no 101 reply held back: the connection has no \"reply\"")
            piece = self.ws.reply[action.get("from"):action.get("to")]
            await self.write_raw(piece + payload_of(action, b""))
        elif do == "close":
            await self.close(action)
            return False
        elif do in ("eof", "reset"):
            self.end_tcp(do == "reset")
            # Once the library has seen the loss it skips its own closing
            # handshake instead of failing it noisily.
            await self.ws.wait_closed()
            return False
        elif do == "sleep":
            await asyncio.sleep(action.get("ms", 0) / 1000)
        elif do == "stop_reading":
            self.ws.transport.pause_reading()
        elif do == "expect":
            await self.expect(action)
        elif do == "alerts":
            await self.alerts(action)
        elif do == "blast":
            await self.blast(action)
        elif do == "hold":
            await self.hold(action.get("ms"))
        else:
            raise ValueError("unknown action %r" % do)
        return True

    async def serve(self):
        reader = asyncio.create_task(self.read_messages())
        try:
            for action in self.ws.plan.get("actions", []):
                try:
                    if not await self.run(action):
                        return
                except (ConnectionClosed, ConnectionError, ValueError) as exc:
                    self.record("action_error", do=action.get("do"), error=str(exc))
                    return
            await self.hold()
        finally:
            reader.cancel()


async def handler(ws):
    await Session(ws).serve()


def exit_with_parent():
    """A test that dies before stopping its server must not leave the server
    behind: end once the process that started us is gone."""
    parent = os.getppid()

    def watch():
        while True:
            time.sleep(0.5)
            if os.getppid() != parent:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as f:
            script = json.load(f)
    FakeProtocol.script = Script(script)
    FakeProtocol.recorder = Recorder(args.record)

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    # No library pings, no compression, no size or queue limits: the script
    # alone decides what goes on the wire, and nothing the client sends is
    # refused or held back.
    async with serve(handler, "127.0.0.1", args.port, create_protocol=FakeProtocol,
                     ssl=context, compression=None, ping_interval=None,
                     max_size=None, max_queue=None) as server:
        port = server.sockets[0].getsockname()[1]
        sys.stdout.write("READY %d\n" % port)
        sys.stdout.flush()
        await asyncio.get_running_loop().create_future()


if __name__ == "__main__":
    exit_with_parent()
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
