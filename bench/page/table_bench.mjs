// Alert table under load, in WebKitGTK against the fake bridge.
//   node bench/page/table_bench.mjs [--seconds N] [--rate N]
// With 1,000 alerts held it prints: the time from a "new-alert" event to its
// row in the table and to the end of the next frame's redraw, the cost of a
// full redraw, and the longest main-thread task while alerts arrive at the
// given rate (200 per second for 10 s by default), ungrouped and grouped.

import { parseArgs } from 'node:util';
import { PageHarness, requireEngine } from '../../tests/page/harness.mjs';
import { KINDS, NOW_MS, STARTED, alertRow, iso, settingsRecord, startupReplies } from '../../tests/page/page-fixtures.mjs';

const { values } = parseArgs({ options: { seconds: { type: 'string', default: '10' }, rate: { type: 'string', default: '200' } } });
const SECONDS = Number(values.seconds);
const RATE = Number(values.rate);
const HELD = 1000;
const SAMPLES = 40;

function heldAlerts() {
    return Array.from({ length: HELD }, (_, i) => {
        const [type, code] = KINDS[i % KINDS.length];
        return alertRow({ symbol: `SYM${i % 120}`, alert_type: type, alert_type_code: code,
            timestamp: iso(NOW_MS - i * 1000), tier_display: 'ABC'[i % 3], price: 1 + (i % 50),
            volume_ratio: (i % 70) / 10, float_shares: 1000000 * (1 + (i % 60)),
            has_breaking_news: i % 10 === 0, news_headline: i % 10 === 0 ? `Headline ${i}` : null,
            news_sentiment: 0.8, breaking_news_keywords: ['FDA'] });
    });
}

// Runs in the page: latency of single events, each in a task of its own
// after a frame, like the shell's deliveries.
const LATENCY = `async (fake, samples, base) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const task = () => new Promise((r) => setTimeout(r, 0));
    const toRow = [], toFrame = [];
    for (let i = 0; i < samples; i++) {
        await frame(); await task();
        const symbol = 'LAT' + i;
        const t0 = performance.now();
        fake.emit('new-alert', { ...base, symbol, timestamp: new Date().toISOString() });
        const first = document.getElementById('alert-tbody').firstElementChild;
        const t1 = performance.now();
        const grouped = document.getElementById('group-alerts').checked;
        if (!grouped && (!first || first.dataset.symbol !== symbol)) throw new Error('row not drawn at once');
        // Queued after the scheduler's own request, so it runs right after the redraw.
        const t2 = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
        if (grouped && !document.querySelector('#alert-tbody tr[data-symbol="' + symbol + '"]')) {
            throw new Error('row not drawn by the next frame');
        }
        toRow.push(t1 - t0); toFrame.push(t2 - t0);
    }
    return { toRow, toFrame };
}`;

const FULL_REDRAW = `async (fake, samples) => {
    const mod = await import('/main.js');
    const times = [];
    for (let i = 0; i < samples; i++) {
        const t0 = performance.now();
        mod.renderAlerts();
        times.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 0));
    }
    return { times, rows: document.getElementById('alert-tbody').rows.length };
}`;

// Alerts at a steady rate, one per task, for the given time; the longest
// task is read from the long-task entries where the engine has them, and
// always from a message-loop probe whose gaps can only come from a task that
// held the thread.
const LOAD = `async (fake, seconds, rate, base) => {
    const longTasks = [];
    let observer = null;
    if (typeof PerformanceObserver !== 'undefined' &&
        (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
        observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); });
        observer.observe({ entryTypes: ['longtask'] });
    }
    const channel = new MessageChannel();
    let running = true, lastProbe = performance.now(), maxGap = 0;
    channel.port1.onmessage = () => {
        const now = performance.now();
        maxGap = Math.max(maxGap, now - lastProbe);
        lastProbe = now;
        if (running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);

    let lastFrame = null, maxFrameGap = 0, frames = 0;
    const onFrame = (t) => { if (lastFrame !== null) maxFrameGap = Math.max(maxFrameGap, t - lastFrame);
        lastFrame = t; frames++; if (running) requestAnimationFrame(onFrame); };
    requestAnimationFrame(onFrame);

    let maxHandler = 0, sent = 0;
    const total = Math.round(seconds * rate);
    const start = performance.now();
    await new Promise((resolve) => {
        const tick = () => {
            // A late timer catches up, as queued deliveries would.
            const due = Math.min(total, Math.floor((performance.now() - start) * rate / 1000));
            while (sent < due) {
                const t0 = performance.now();
                fake.emit('new-alert', { ...base, symbol: 'LOAD' + (sent % 150), timestamp: new Date().toISOString() });
                maxHandler = Math.max(maxHandler, performance.now() - t0);
                sent++;
            }
            if (sent >= total) { resolve(); return; }
            setTimeout(tick, 1);
        };
        tick();
    });
    const elapsed = performance.now() - start;
    await new Promise((r) => setTimeout(r, 200));
    running = false;
    if (observer) observer.disconnect();
    const warnings = fake.logs.filter((l) => /\\[DIAG\\] (renderAlerts|_flushRenders) took|blocked/.test(l.text)).length;
    return { sent, elapsed, longTaskSupported: observer !== null, longTasks: longTasks.length,
        longestLongTask: longTasks.length ? Math.max(...longTasks) : 0, maxGap, maxFrameGap, frames, maxHandler,
        warnings, rows: document.getElementById('alert-tbody').rows.length };
}`;

const stats = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms`;
};

requireEngine();
const h = await PageHarness.start();
try {
    const base = heldAlerts()[0];
    for (const view of ['ungrouped', 'grouped']) {
        // The held list is too big for the page address, so it comes as the reply.
        await h.open({ replies: startupReplies({ settings: settingsRecord({ max_alerts: HELD }),
            overrides: { get_alerts: undefined } }) });
        await h.waitFor(`(fake) => fake.pendingCalls().some((c) => c.command === 'get_alerts')`, { message: 'get_alerts' });
        await h.page('(fake, list) => fake.resolveNext("get_alerts", list)', heldAlerts());
        await h.waitFor(STARTED, { message: 'start-up', timeoutMs: 15000 });
        if (view === 'grouped') {
            await h.page(`() => { document.getElementById('group-alerts').click(); return true; }`);
        }
        console.log(`--- ${view} view, ${HELD} alerts held`);
        const redraw = await h.page(FULL_REDRAW, 20);
        console.log(`full redraw (renderAlerts):        ${stats(redraw.times)} (${redraw.rows} rows)`);
        const latency = await h.page(LATENCY, SAMPLES, base);
        console.log(`new-alert -> row in the table:     ${stats(latency.toRow)}`);
        console.log(`new-alert -> next frame's redraw:  ${stats(latency.toFrame)}`);
        await h.driver.manage().setTimeouts({ script: (SECONDS + 30) * 1000 });
        const load = await h.page(LOAD, SECONDS, RATE, base);
        await h.driver.manage().setTimeouts({ script: 10000 });
        console.log(`load: ${load.sent} alerts in ${(load.elapsed / 1000).toFixed(1)} s ` +
            `(${(load.sent / (load.elapsed / 1000)).toFixed(0)}/s), ${load.rows} rows in the table`);
        console.log(`  longest task (message-loop gap):  ${load.maxGap.toFixed(1)} ms`);
        console.log(`  long-task entries over 50 ms:     ${load.longTaskSupported
            ? `${load.longTasks}, longest ${load.longestLongTask.toFixed(1)} ms` : 'not offered by this engine'}`);
        console.log(`  longest event handler:            ${load.maxHandler.toFixed(2)} ms`);
        console.log(`  longest gap between frames:       ${load.maxFrameGap.toFixed(1)} ms (${load.frames} frames)`);
        console.log(`  page's slow-path warnings:        ${load.warnings}`);
    }
} finally {
    await h.stop();
}
