// The peer client for bench_feeds: reads the same WebSocket alert feed with
// the npm `ws` package and reports how fast it took the alerts.
//
//   node bench/ws_peer.mjs <ws://127.0.0.1:P/path> <count> <parse|count|latency> <timeout_ms>
//
// "parse" runs JSON.parse on every message and checks it is an alert, as a
// client that uses the data would; "count" only counts frames, to show what
// the sender can deliver; "latency" parses stamped alerts (the send time in
// Unix nanoseconds in "volume") and adds their delay from send to here, as
// the floor the machine and the sender set. Prints one line on stdout, exits:
//
//   messages=<n> alerts=<a> seconds=<s> per_second=<r> [p50_ms=<x> p99_ms=<y>]
//
// The clock starts when the upgrade is done and stops at the count-th
// message. The exit status is 0 only when every message came in time.

import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '..', 'package.json'));
const WebSocket = require('ws');

const [url, countText, mode, timeoutText] = process.argv.slice(2);
const count = Number.parseInt(countText ?? '', 10);
const timeoutMs = Number.parseInt(timeoutText ?? '', 10);
if (!url || !url.startsWith('ws://127.0.0.1:') || !(count > 0) ||
    !['parse', 'count', 'latency'].includes(mode) || !(timeoutMs > 0)) {
  process.stderr.write('usage: ws_peer.mjs ws://127.0.0.1:PORT/PATH COUNT parse|count|latency TIMEOUT_MS\n');
  process.exit(2);
}

let received = 0;
let alerts = 0;
let began = 0n;
let done = false;
const delays = [];

function percentile(sorted, p) {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.round(p * (sorted.length - 1)))];
}

function finish(ok) {
  if (done) return;
  done = true;
  const seconds = began ? Number(process.hrtime.bigint() - began) / 1e9 : 0;
  const rate = seconds > 0 ? received / seconds : 0;
  let tail = '';
  if (mode === 'latency') {
    delays.sort((a, b) => a - b);
    tail = ` p50_ms=${percentile(delays, 0.5).toFixed(3)} p99_ms=${percentile(delays, 0.99).toFixed(3)}`;
  }
  process.stdout.write(`messages=${received} alerts=${alerts} seconds=${seconds.toFixed(6)} ` +
                       `per_second=${rate.toFixed(0)}${tail}\n`);
  clearTimeout(timer);
  ws.terminate();
  process.exitCode = ok ? 0 : 1;
}

const timer = setTimeout(() => finish(false), timeoutMs);
const ws = new WebSocket(url, { perMessageDeflate: false });

ws.on('open', () => {
  began = process.hrtime.bigint();
});

ws.on('message', (data, isBinary) => {
  if (done) return;
  if (mode !== 'count') {
    if (isBinary) return;
    const msg = JSON.parse(data.toString('utf8'));
    if (msg.type === 'Alert' && msg.data && typeof msg.data.symbol === 'string') {
      ++alerts;
      if (mode === 'latency') {
        // Wall clock with sub-millisecond digits, on the sender's clock.
        const nowMs = performance.timeOrigin + performance.now();
        delays.push(nowMs - msg.data.volume / 1e6);
      }
    }
  }
  if (++received >= count) finish(true);
});

ws.on('error', (err) => {
  process.stderr.write(`ws_peer: ${err.message}\n`);
  finish(false);
});
ws.on('close', () => finish(received >= count));
