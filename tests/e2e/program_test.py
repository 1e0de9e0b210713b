#!/usr/bin/python3
"""The whole program end to end, in three starts.

    program_test.py --program BIN --test-program BIN --ws-server PY
                    --quic-server BIN --certs DIR

Everything runs in a throw-away folder: HOME and the XDG folders, a private
session bus with an unlocked gnome-keyring that holds the API key, a private
Xvfb when DISPLAY is unset, and the scripted fake servers on 127.0.0.1.

1. The shipped program, alert feed over WebSocket: the window gets the
   versioned title, its web process has the program's script heap size, the
   three feeds connect with the key, the alerts the
   server sends reach the cache file newest first after the cache delay, and
   closing the window ends the process with status 0.
2. The test build (the same sources, plus one extra CA for the fake's TLS),
   alert feed over QUIC: the cache of the first start is restored, the QUIC
   server sees the key in its auth line, its alerts go before the restored
   ones, and alerts that came in just before the window closed are in the
   file too (the final write on close).
3. The test build again, with another key and a server whose values equal
   that key: a news item's article_id and an alert's symbol. The page's own
   controls open the article (double click), fetch the symbol's news (a
   click in the symbol list) and its dossier (a click on the alert row):
   profile, histories and candles. The server sees the key in each call; the
   log has every line those calls write, and the key in none of them, in no
   form and no letter case.

The captured standard output holds the start-up lines and never the key.
Every wait is bounded; the test ends within about half a minute.
"""

import argparse
import ctypes
import datetime
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

# A key with characters that must be percent-encoded in a query, so the test
# also sees it arrive intact.
API_KEY = "e2e-Key+Marker&x=1 #42"
# The third start's key: a server can send it back as a symbol and as an
# article id. Lower-case letters, since the dossier upper-cases a symbol; a
# '+' and a '/', which a path or a query percent-encodes.
MARKER_KEY = "vh.e2eKey+marker/7"
ARTICLE_TEXT = "The marker article, in full."
VERSIONED_TITLE = re.compile(r"vornhale Monitor v0\.9\.283 \([0-9a-f]{8}\)")
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) (\S+): (.*)")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, timeout, interval=0.1):
    """Polls predicate until it gives something true; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def read_line(stream, timeout):
    """One line from a child's pipe, within timeout; "" when none came."""
    deadline = time.monotonic() + timeout
    line = b""
    fd = stream.fileno()
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.monotonic()))
        if not ready:
            break
        chunk = os.read(fd, 1)
        if not chunk:
            break
        if chunk == b"\n":
            return line.decode()
        line += chunk
    return line.decode()


class Children:
    """Every process the test starts; all of them are ended at exit."""

    def __init__(self):
        self.procs = []

    def start(self, argv, **kwargs):
        proc = subprocess.Popen(argv, **kwargs)
        self.procs.append(proc)
        return proc

    def stop_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is not None:
                continue
            group = getattr(proc, "own_group", False)
            try:
                if group:
                    os.killpg(proc.pid, signal.SIGTERM)
                else:
                    proc.terminate()
                proc.wait(timeout=5)
            except ProcessLookupError:
                pass
            except subprocess.TimeoutExpired:
                if group:
                    os.killpg(proc.pid, signal.SIGKILL)
                else:
                    proc.kill()
                proc.wait(timeout=5)


# ---------------------------------------------------------------- X display


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def close_window(display, window_id):
    """What a window manager's close button does: WM_DELETE_WINDOW."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open display {display} to close the window")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window_id
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, window_id, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def find_window(env):
    """(id, title) of the top-level window whose title is the versioned one."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env=env, capture_output=True, text=True,
                         timeout=10).stdout
    for match in re.finditer(r"^\s*(0x[0-9a-f]+) \"(vornhale Monitor[^\"]*)\"", out, re.M):
        window_id = int(match.group(1), 16)
        title = window_title(env, window_id)
        if title and VERSIONED_TITLE.fullmatch(title):
            return window_id, title
    return None


def window_title(env, window_id):
    out = subprocess.run(["xprop", "-id", hex(window_id), "_NET_WM_NAME"], env=env, capture_output=True,
                         text=True, timeout=10).stdout
    match = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"$', out.strip())
    return match.group(1) if match else None


# ---------------------------------------------------------------- the peers


def record(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def start_fake(children, argv, env, what):
    proc = children.start(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    line = read_line(proc.stdout, 15)
    check(line.startswith("READY "), f"{what} did not start: {line!r}")
    return int(line.split()[1])


class Program:
    """One start of the program, its standard output captured to a file."""

    def __init__(self, children, binary, env, scratch, name):
        self.log_path = os.path.join(scratch, f"{name}.stdout")
        self.err_path = os.path.join(scratch, f"{name}.stderr")
        self.env = env
        with open(self.log_path, "wb") as out, open(self.err_path, "wb") as err:
            # Its own process group, so the web view's helper processes can be
            # ended with it if something goes wrong.
            self.proc = children.start([binary], stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                                       cwd=scratch, start_new_session=True)
        self.proc.own_group = True

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def log_records(self):
        """(level, target, message) of every log line."""
        lines = []
        for raw in self.log_text().splitlines():
            if not re.match(r"\d{4}-", raw):
                continue  # the rest of a message that holds a line break
            match = LOG_LINE.fullmatch(raw)
            check(match, f"log line not in the program's format: {raw!r}")
            lines.append((match.group(1).strip(), match.group(2), match.group(3)))
        return lines

    def web_process_environments(self):
        """The environment of each web process the program started, by pid."""
        found = {}
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open(f"/proc/{name}/stat") as f:
                    stat = f.read()
                # Session id: the program leads its own session.
                if int(stat[stat.rindex(")") + 2:].split()[3]) != self.proc.pid:
                    continue
                if stat[stat.index("(") + 1:stat.rindex(")")] != "WebKitWebProces":
                    continue
                with open(f"/proc/{name}/environ", "rb") as f:
                    pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
            except (OSError, ValueError):
                continue  # ended meanwhile
            found[int(name)] = {k.decode(errors="replace"): v.decode(errors="replace") for k, v in pairs}
        return found

    def alive(self):
        check(self.proc.poll() is None, f"the program ended early with status {self.proc.returncode}")
        return True

    def close_and_wait(self, display, window_id):
        close_window(display, window_id)
        started = time.monotonic()
        try:
            status = self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within 10 s of its window closing")
        check(status == 0, f"the program ended with status {status}")
        return time.monotonic() - started


def expect_info(lines, message, target="lunevar_gui"):
    check(("INFO", target, message) in lines, f"missing INFO line: {target}: {message}")


def cache_rows(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def cache_with(path, count):
    """The cache file's rows once it holds exactly count of them."""
    rows = cache_rows(path)
    return rows if isinstance(rows, list) and len(rows) == count else None


def volumes(rows):
    return [row["session_volume"] for row in rows]


# ---------------------------------------------------------------- the key in the log


def key_pattern(key):
    """Every form of the key in a text: as written, JSON-escaped or
    percent-encoded (either case of hex, '+' for a blank), character by
    character in any mix of those, in any letter case."""
    check(key.isascii(), "the marker key is ASCII")
    short = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
             "\t": "\\t"}
    units = []
    for ch in key:
        forms = [re.escape(ch), re.escape("%%%02X" % ord(ch)), re.escape("\\u%04X" % ord(ch))]
        if ch in short:
            forms.append(re.escape(short[ch]))
        if ch == " ":
            forms.append(re.escape("+"))
        units.append("(?:" + "|".join(forms) + ")")
    return re.compile("".join(units), re.IGNORECASE)


def lines_with_key(key, *paths):
    """(file, line) of every line of the files that holds the key."""
    pattern = key_pattern(key)
    found = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            found += [(os.path.basename(path), line) for line in f.read().splitlines() if pattern.search(line)]
    return found


# ---------------------------------------------------------------- the page's controls

# Runs in the page of the test build once it has loaded (the seam of
# page_script.cpp). It only fires pointer events at the page's own elements,
# in the order a user's mouse fires them, and waits for what the page then
# shows; whatever the page asks of the program goes through its own handlers.
# Its failures name the step, never a value the server sent.
PAGE_SCRIPT = r"""
return (async () => {
    const key = %(key)s;
    const articleText = %(article_text)s;
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    async function waitFor(what, find, ms = 15000) {
        const until = Date.now() + ms;
        for (;;) {
            const found = find();
            if (found) {
                return found;
            }
            if (Date.now() >= until) {
                throw new Error(`no ${what} within ${ms} ms`);
            }
            await sleep(50);
        }
    }
    function fire(target, type, detail) {
        const box = target.getBoundingClientRect();
        target.dispatchEvent(new MouseEvent(type, {
            bubbles: true, cancelable: true, composed: true, view: window, detail, button: 0,
            buttons: type === 'mousedown' ? 1 : 0,
            clientX: box.left + box.width / 2, clientY: box.top + box.height / 2,
        }));
    }
    function click(target, detail = 1) {
        fire(target, 'mousedown', detail);
        fire(target, 'mouseup', detail);
        fire(target, 'click', detail);
    }
    function doubleClick(target) {
        click(target, 1);
        click(target, 2);
        fire(target, 'dblclick', 2);
    }
    const withKey = (selector, field) =>
        Array.from(document.querySelectorAll(selector)).find((element) => element.dataset[field] === key);
    const shown = (id) => {
        const element = document.getElementById(id);
        return !element.classList.contains('hidden') && element.style.display !== 'none';
    };

    // The controls are wired once start-up is through, and the tip shows right after.
    const tip = document.getElementById('startup-tip');
    await waitFor('start-up tip', () => tip.style.display === 'flex' || tip.classList.contains('hiding'));

    const item = await waitFor('news item of the key', () => withKey('#news-list .news-item', 'articleId'));
    doubleClick(item.querySelector('.news-headline'));
    await waitFor('article text', () => shown('news-modal') &&
        document.getElementById('news-modal-content').textContent.includes(articleText));
    click(document.getElementById('news-modal-close'));

    const symbol = await waitFor('symbol of the key in the list', () => withKey('#symbol-list .symbol-item', 'symbol'));
    click(symbol.querySelector('.symbol-name'));
    await waitFor('the symbol news', () => withKey('#symbol-list .symbol-item.selected', 'symbol') &&
        !document.querySelector('#news-list .news-loading'));

    const row = await waitFor('alert row of the key', () => withKey('#alert-tbody tr', 'symbol'));
    click(row.querySelector('td') ?? row);
    await waitFor('the dossier', () => shown('dossier-panel') && shown('dossier-content') &&
        document.getElementById('dossier-symbol-title').textContent === key.toUpperCase());
    return 'done';
})();
"""


def iso_now(seconds_ago=0):
    moment = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(seconds=seconds_ago)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def server_of_the_key(key):
    """The fake's script: the alert feed sends one alert of the key's
    symbol; every server call the page's controls make succeeds, the news
    list holding an article whose id is the key."""
    article = {"article_id": key, "source": "benzinga", "symbols": [key], "headline": "Marker headline",
               "summary": "", "url": "", "author": "", "timestamp": iso_now(60)}
    content = dict(article, content=f"<p>{ARTICLE_TEXT}</p>", has_content=True)
    profile = {"symbol": key.upper(), "company_name": "Marker Holdings", "sector": "Technology",
               "industry": "Software", "country": "US", "is_etf": False, "float_shares": 12400000,
               "shares_outstanding": 20000000, "market_cap": 245300000, "shortable_shares": 1000000,
               "last_reverse_split": None, "last_reverse_split_ratio": None, "total_alerts": 1, "total_news": 1,
               "first_alert": iso_now(60), "last_alert": iso_now(60)}
    history_alert = {"symbol": key.upper(), "timestamp": iso_now(60), "alert_type": "hod_break", "price": 3.0,
                     "percent_move": 12.0, "quality_tier": "A"}
    start = int(time.time()) // 60 * 60 - 30 * 60
    bars = [{"time": start + i * 60, "open": 3.0 + i * 0.01, "high": 3.1 + i * 0.01, "low": 2.9 + i * 0.01,
             "close": 3.05 + i * 0.01, "volume": 1000 + i} for i in range(30)]
    return {
        "paths": {"/api/ws/alerts": [{"actions": [{"do": "sleep", "ms": 300},
                                                  {"do": "alerts", "count": 1, "symbol": key}]}]},
        "http": [
            {"path": "/api/alerts/recent", "json": []},
            {"path": "/api/news/recent", "json": [article]},
            {"path": "/api/news", "json": []},
            {"path": "/api/news/[^/]+", "json": content},
            {"path": "/api/symbols/[^/]+/profile", "json": profile},
            {"path": "/api/symbols/[^/]+/alerts", "json": {"page": 1, "pages": 1, "total": 1,
                                                             "alerts": [history_alert]}},
            {"path": "/api/symbols/[^/]+/news", "json": {"page": 1, "pages": 1, "total": 1, "articles": [article]}},
            {"path": "/api/candles/[^/]+", "json": bars},
        ],
    }


def start_with_server_values_of_the_key(args, scratch, children, env, settings_path):
    """The third start; its Program once the window has closed."""
    key = MARKER_KEY
    subprocess.run(["secret-tool", "store", "--label=e2e API key", "service", "vornhale-lunevar-gui",
                    "username", "api-key", "target", "default"], input=key.encode(), env=env, timeout=20,
                   check=True)
    record_path = os.path.join(scratch, "ws-record-3.jsonl")
    script_path = os.path.join(scratch, "ws-script-3.json")
    with open(script_path, "w") as f:
        json.dump(server_of_the_key(key), f)
    port = start_fake(children, [sys.executable, args.ws_server, "--record", record_path, "--script", script_path],
                      env, "the WebSocket fake of the third start")
    base = f"http://127.0.0.1:{port}"
    with open(settings_path, "w") as f:
        json.dump({"min_tier": "C", "max_alerts": 1000, "audio_alerts": False, "api_url": base,
                   "protocol": "websocket"}, f)
    page_script = os.path.join(scratch, "page-script.js")
    with open(page_script, "w") as f:
        f.write(PAGE_SCRIPT % {"key": json.dumps(key), "article_text": json.dumps(ARTICLE_TEXT)})

    third = Program(children, args.test_program, dict(env, VH_E2E_PAGE_SCRIPT=page_script), scratch, "third")
    window_id, _ = wait_until("the versioned window title", lambda: third.alive() and find_window(env), 30)
    ended = wait_until("the page script's end",
                       lambda: third.alive() and re.search(r" e2e: page script (ended|failed): .*", third.log_text()),
                       30)
    check(ended.group(0) == " e2e: page script ended: done",
          f"the page's controls were not worked through:{ended.group(0)}")

    def targets():
        return [r["target"] for r in record(record_path) if r["event"] == "request"]

    # As the program encodes a path segment or a query value: unreserved
    # characters kept, the rest as %HH in upper case.
    quoted, upper = urllib.parse.quote(key, safe=""), urllib.parse.quote(key.upper(), safe="")
    expected = [f"/api/news/{quoted}", f"/api/news?symbols={quoted}&limit=50", f"/api/symbols/{upper}/profile",
                f"/api/symbols/{upper}/alerts?page=1&per_page=50", f"/api/symbols/{upper}/news?page=1&per_page=50",
                f"/api/candles/{upper}?"]
    # The chart's candles come last, after the dossier has shown.
    wait_until("the chart's candles", lambda: any(t.startswith(expected[-1]) for t in targets()), 10)
    seen = targets()
    for target in expected:
        check(any(t.startswith(target) for t in seen), f"the server was not asked for {target}: {seen}")
    feeds = {r["path"]: r for r in record(record_path) if r["event"] == "request" and r["path"].startswith("/api/ws/")}
    check(feeds.get("/api/ws/alerts", {}).get("params", {}).get("api_key") == [key],
          "the third start's alert feed was not asked with the key")

    elapsed = third.close_and_wait(env["DISPLAY"], window_id)
    print(f"third start ended {elapsed:.2f} s after its window closed")

    # Each call the controls made wrote its lines: the key may be cut out of
    # them, but they are there.
    messages = [m for _, target, m in third.log_records() if target == "lunevar_gui"]
    for start in ("Fetching recent news from: ", f"Fetching article content from: {base}/api/news/",
                  "Fetching news for symbols: ", "Fetched 0 news articles for ",
                  f"Fetching symbol profile from: {base}/api/symbols/", f"Fetching symbol alerts from: {base}/",
                  f"Fetching symbol news from: {base}/", f"Fetching candles from: {base}/api/candles/"):
        check(any(m.startswith(start) for m in messages), f"no line starts with {start!r}")

    leaks = lines_with_key(key, third.log_path, third.err_path)
    check(not leaks, f"the key stands in {len(leaks)} log lines:\n" +
          "\n".join(f"  {name}: {line}" for name, line in leaks))
    return third


# ---------------------------------------------------------------- the test


def start_display(children, env):
    """A private Xvfb. When several test programs start theirs at the same moment,
    one can report a display that does not take clients yet (or at all): probe it,
    and start another one if it never answers."""
    for _ in range(3):
        read_fd, write_fd = os.pipe()
        server = children.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24", "-nolisten",
                                 "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            number = read_line(pipe, 15)
        if number.isdigit():
            display = ":" + number
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                probe = subprocess.run(["xwininfo", "-root", "-display", display], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, timeout=5, check=False)
                if probe.returncode == 0:
                    return display
                time.sleep(0.1)
        server.kill()
        server.wait(timeout=5)
    raise Failure("no private Xvfb display took clients")


def run(args, scratch, children):
    dirs = {name: os.path.join(scratch, name) for name in ("home", "config", "data", "cache", "runtime")}
    for path in dirs.values():
        os.makedirs(path, mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "NO_COLOR", "VH_E2E_EXTRA_CA",
                        "JSC_largeHeapSize")}
    env.update(HOME=dirs["home"], XDG_CONFIG_HOME=dirs["config"], XDG_DATA_HOME=dirs["data"],
               XDG_CACHE_HOME=dirs["cache"], XDG_RUNTIME_DIR=dirs["runtime"], NO_AT_BRIDGE="1",
               GDK_BACKEND="x11", NO_COLOR="1")

    # A session bus of our own: nothing reaches the desktop's keyring.
    bus = children.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, env=env)
    address = read_line(bus.stdout, 15)
    check(address.startswith("unix:"), f"no private D-Bus: {address!r}")
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    # Unlocked with an empty password before anything asks for a secret; it
    # ends with the bus.
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"], input=b"\n",
                   env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=True)
    subprocess.run(["secret-tool", "store", "--label=e2e API key", "service", "vornhale-lunevar-gui",
                    "username", "api-key", "target", "default"], input=API_KEY.encode(), env=env, timeout=20,
                   check=True)

    if not env.get("DISPLAY"):
        env["DISPLAY"] = start_display(children, env)
    display = env["DISPLAY"]

    # The WebSocket fake: five alerts on the alert feed, news and patterns
    # accepted and held.
    ws_record = os.path.join(scratch, "ws-record.jsonl")
    ws_script = os.path.join(scratch, "ws-script.json")
    with open(ws_script, "w") as f:
        json.dump({"paths": {"/api/ws/alerts": [{"actions": [{"do": "sleep", "ms": 300},
                                                             {"do": "alerts", "count": 5}]}]}}, f)
    ws_port = start_fake(children, [sys.executable, args.ws_server, "--record", ws_record, "--script", ws_script],
                         env, "the WebSocket fake")

    settings_dir = os.path.join(dirs["config"], "lunevar-gui")
    settings_path = os.path.join(settings_dir, "settings.json")
    cache_path = os.path.join(settings_dir, "alert_cache.json")
    os.makedirs(settings_dir)
    api_url = f"http://127.0.0.1:{ws_port}"
    settings = {"min_tier": "C", "max_alerts": 1000, "audio_alerts": False, "api_url": api_url,
                "protocol": "websocket"}
    with open(settings_path, "w") as f:
        json.dump(settings, f)

    # ---- first start: the shipped program, alerts over WebSocket
    first = Program(children, args.program, env, scratch, "first")
    window_id, title = wait_until("the versioned window title", lambda: first.alive() and find_window(env), 30)
    print(f"window title read from X: {title!r}")

    def feed_requests():
        # The page's own server calls reach the same fake; only the feeds count.
        return {r["path"]: r for r in record(ws_record) if r["event"] == "request" and r["path"].startswith("/api/ws/")}

    # The page's script heap is sized by the program for its web process; the
    # test's own environment does not name it.
    web = wait_until("the web process", lambda: first.alive() and first.web_process_environments(), 15)
    for pid, web_env in web.items():
        check(web_env.get("JSC_largeHeapSize") == "8388608",
              f"web process {pid} runs with the engine's default script heap: {web_env.get('JSC_largeHeapSize')!r}")

    requests = wait_until("the three feed connections", lambda: len(feed_requests()) == 3 and feed_requests(), 15)
    for path in ("/api/ws/alerts", "/api/ws/news", "/api/ws/patterns"):
        check(path in requests, f"no connection to {path}")
        check(requests[path]["params"].get("api_key") == [API_KEY],
              f"{path} was not asked with the key: {requests[path]['target']!r}")
    # The fake's own clock reading: a busy machine may show the test the
    # record well after the send, which would shorten the wait it measures.
    sent = wait_until("the alerts sent", lambda: [r for r in record(ws_record) if r["event"] == "sent"], 10,
                      interval=0.02)
    sent_at = sent[0]["wall"]

    rows = wait_until("five rows in the cache file", lambda: first.alive() and cache_with(cache_path, 5), 15)
    written_after = os.stat(cache_path).st_mtime - sent_at
    check(written_after > 4.0, f"the cache was written {written_after:.2f} s after the alerts, before its delay")
    check(volumes(rows) == [4, 3, 2, 1, 0], f"cache rows not newest first: {volumes(rows)}")
    first_rows = rows

    elapsed = first.close_and_wait(display, window_id)
    print(f"first start ended {elapsed:.2f} s after its window closed")
    lines = first.log_records()
    check(lines[0] == ("INFO", "lunevar_gui", "Starting Lunevar GUI v2 - WebSocket mode"),
          f"the start line is not the first line: {lines[0]}")
    quoted_settings = json.dumps(settings_path)
    expect_info(lines, f"Loaded saved settings from {quoted_settings}")
    expect_info(lines, f"Starting WebSocket consumer: ws://127.0.0.1:{ws_port}/api/ws/alerts")
    expect_info(lines, f"Starting pattern WebSocket consumer: ws://127.0.0.1:{ws_port}/api/ws/patterns")
    expect_info(lines, f"Starting news WebSocket consumer: ws://127.0.0.1:{ws_port}/api/ws/news")
    expect_info(lines, "Connected via WebSocket")
    expect_info(lines, "Alert cache writer: final flush on shutdown")
    check(not any(m.startswith("Loaded ") and "cached alerts" in m for _, _, m in lines),
          "a cache was loaded although there was none")
    check(not any(m.startswith("No saved settings found") for _, _, m in lines), "the settings file was not read")

    # ---- second start: the test build, alerts over QUIC
    quic_record = os.path.join(scratch, "quic-record.jsonl")
    quic_script = os.path.join(scratch, "quic-script.json")
    # Three alerts at once; two more long after the cache's first write, so
    # that the window closes while the writer still waits.
    with open(quic_script, "w") as f:
        json.dump({"connections": [{"actions": [{"do": "sleep", "ms": 300}, {"do": "alerts", "count": 3},
                                                {"do": "sleep", "ms": 6500}, {"do": "alerts", "count": 2}]}]}, f)
    certs = args.certs
    quic_port = start_fake(children, [args.quic_server, "-cert", os.path.join(certs, "server.pem"), "-key",
                                      os.path.join(certs, "server.key"), "-script", quic_script, "-record",
                                      quic_record], env, "the QUIC fake")
    settings.update(protocol="quic", quic_url=f"quic://127.0.0.1:{quic_port}")
    with open(settings_path, "w") as f:
        json.dump(settings, f)

    second_env = dict(env, VH_E2E_EXTRA_CA=os.path.join(certs, "ca.pem"))
    second = Program(children, args.test_program, second_env, scratch, "second")
    window_id, title = wait_until("the versioned window title", lambda: second.alive() and find_window(env), 30)
    print(f"window title read from X: {title!r}")

    auth = wait_until("the QUIC auth line",
                      lambda: [r for r in record(quic_record) if r["event"] == "auth"], 15)
    check(json.loads(auth[0]["text"]) == {"action": "auth", "api_key": API_KEY},
          f"the QUIC auth line does not carry the key: {auth[0]['text']!r}")

    restored = len(first_rows)
    rows = wait_until("the QUIC alerts in the cache file",
                      lambda: second.alive() and cache_with(cache_path, restored + 3), 15)
    check(volumes(rows[:3]) == [2, 1, 0], f"QUIC rows not newest first: {volumes(rows)}")
    check(rows[3:] == first_rows, "the restored rows are not the first start's rows, in their order")

    wait_until("the last two QUIC alerts", lambda: sum(r["event"] == "sent" for r in record(quic_record)) == 2, 15,
               interval=0.02)
    time.sleep(0.5)  # loopback: ample for two rows to reach the alert list
    elapsed = second.close_and_wait(display, window_id)
    print(f"second start ended {elapsed:.2f} s after its window closed")
    rows = cache_rows(cache_path)
    check(rows is not None and volumes(rows) == [1, 0, 2, 1, 0, 4, 3, 2, 1, 0],
          f"the final write on close is missing rows: {rows and volumes(rows)}")

    lines = second.log_records()
    quoted_cache = json.dumps(cache_path)
    expect_info(lines, f"Loaded {restored} cached alerts from {quoted_cache}")
    expect_info(lines, f"Starting QUIC alert consumer: quic://127.0.0.1:{quic_port}")
    expect_info(lines, "QUIC alerts: authenticated", "lunevar_core::quic_consumer")
    expect_info(lines, "Connected via QUIC")
    expect_info(lines, "Alert cache writer: final flush on shutdown")
    requests = [r for r in record(ws_record) if r["event"] == "request" and r["path"].startswith("/api/ws/")]
    second_paths = sorted(r["path"] for r in requests[3:])
    check(second_paths == ["/api/ws/news", "/api/ws/patterns"],
          f"the second start's news and pattern feeds did not connect (alone): {second_paths}")
    check(all(r["params"].get("api_key") == [API_KEY] for r in requests[3:]),
          "the second start's news and pattern feeds were not asked with the key")

    # The key never reaches the log or a file of the program.
    for path in (first.log_path, first.err_path, second.log_path, second.err_path, settings_path, cache_path):
        with open(path, "rb") as f:
            content = f.read()
        for form in (API_KEY, "Key+Marker", "Key%2BMarker"):
            check(form.encode() not in content, f"the API key stands in {os.path.basename(path)}")

    third = start_with_server_values_of_the_key(args, scratch, children, env, settings_path)

    for program in (first, second, third):
        print(f"--- {os.path.basename(program.log_path)}")
        print(program.log_text(), end="")


def main():
    parser = argparse.ArgumentParser()
    for name in ("--program", "--test-program", "--ws-server", "--quic-server", "--certs"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    for name in ("program", "test_program", "ws_server", "quic_server", "certs"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    scratch = tempfile.mkdtemp(prefix="vh-e2e-")
    children = Children()
    status = 0
    try:
        run(args, scratch, children)
        print("PASS")
    except (Failure, subprocess.SubprocessError, OSError) as e:
        status = 1
        print(f"FAIL: {e}")
        for name in sorted(os.listdir(scratch)):
            if name.endswith((".stdout", ".stderr", ".jsonl")):
                print(f"--- {name}")
                with open(os.path.join(scratch, name), encoding="utf-8", errors="replace") as f:
                    print(f.read()[-6000:], end="")
    finally:
        children.stop_all()
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(status)


if __name__ == "__main__":
    main()
