// Alert table under load, in WebKitGTK against the fake bridge.
//   node bench/page/table_bench.mjs [--seconds N] [--rate N] [--variant V,...] [--views ungrouped,grouped]
//                                   [--drawing program|composited]
// The variants tell the engine's share of the cost from the page's: "noflash"
// turns the new-row flash off, "static" also leaves the table's rows as they
// are (the lists, counts and statistics still follow the alerts), which is the
// floor of what the page can reach while the rest of it follows the alerts.
// "engine" (ungrouped only) is the floor of the table itself under the load:
// rows the page built before the load, copied, flagged to flash and put in
// by a bare loop each frame, the table held to 600 rows, so the engine's own
// cost of taking 600 new rows a second shows without the page's building;
// "engine-noflash" is the same without the flash.
// By default the page, "engine", "engine-noflash" and "static" are measured
// in the same run. The run starts with the engine's own frame rate on a blank
// page, the ceiling of all of them.
// The engine draws as in the program, whose web view never composites (its
// hardware acceleration policy), unless "--drawing composited" asks for the
// engine browser's own default, where every scrolled layer is a texture.
// With 1,000 alerts held it prints: the time from a "new-alert" event to the
// end of the frame that draws its row, the cost of a full redraw, the longest
// main-thread task and the frame rate while alerts arrive at the given rate
// (200 per second for 10 s by default), ungrouped and grouped, and how long a
// burst of 10,000 alerts delivered at once takes to be drawn and how fast the
// page then answers a click.

import { parseArgs } from 'node:util';
import { PageHarness, requireEngine } from '../../tests/page/harness.mjs';
import { KINDS, NOW_MS, STARTED, alertRow, iso, settingsRecord, startupReplies } from '../../tests/page/page-fixtures.mjs';

const { values } = parseArgs({ options: { seconds: { type: 'string', default: '10' }, rate: { type: 'string', default: '200' },
    variant: { type: 'string', default: 'page,engine,engine-noflash,static' }, views: { type: 'string', default: 'ungrouped,grouped' },
    drawing: { type: 'string', default: 'program' } } });
if (!['program', 'composited'].includes(values.drawing)) {
    throw new Error(`--drawing is "program" or "composited", not "${values.drawing}"`);
}
if (values.drawing === 'program') {
    // Read by the engine's web process, which the browser starts with this
    // environment: it then draws without compositing, as the program's view.
    process.env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
}
const VARIANTS = values.variant.split(',');
const VIEWS = values.views.split(',');
const SECONDS = Number(values.seconds);
const RATE = Number(values.rate);
const HELD = 1000;
const SAMPLES = 40;
const BURST_SIZE = 10000;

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
    const handler = [], toFrame = [];
    for (let i = 0; i < samples; i++) {
        await frame(); await task();
        const symbol = 'LAT' + i;
        const t0 = performance.now();
        fake.emit('new-alert', { ...base, symbol, timestamp: new Date().toISOString() });
        const t1 = performance.now();
        // Queued after the scheduler's own request, so it runs right after the redraw.
        const t2 = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
        if (!document.querySelector('#alert-tbody tr[data-symbol="' + symbol + '"]')) {
            throw new Error('row not drawn by the next frame');
        }
        handler.push(t1 - t0); toFrame.push(t2 - t0);
    }
    return { handler, toFrame };
}`;

// A burst delivered in one task, as one delivery of the shell's event batch:
// the time until the frame that draws it has ended, the longest task after
// it, and what a click on a column head then costs.
const BURST = `async (fake, count, base) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    await frame();
    const t0 = performance.now();
    for (let i = 0; i < count; i++) {
        fake.emit('new-alert', { ...base, symbol: 'BURST' + (i % 300), timestamp: new Date().toISOString() });
    }
    const delivered = performance.now();
    await frame();
    const drawnAt = await new Promise((r) => setTimeout(() => r(performance.now()), 0));
    const top = document.querySelector('#alert-tbody tr');
    if (!top || !top.dataset.symbol.startsWith('BURST')) throw new Error('burst not drawn');
    const probe = performance.now();
    const probed = await new Promise((r) => setTimeout(() => r(performance.now()), 0));
    const head = document.querySelector('th[data-sort="symbol"]');
    const c0 = performance.now();
    head.click();
    const clicked = performance.now();
    head.click();
    return { handlers: delivered - t0, drawn: drawnAt - t0, nextTask: probed - probe, click: clicked - c0,
        rows: document.getElementById('alert-tbody').rows.length };
}`;

// Frames a blank page gets with nothing but an animation-frame loop.
const BLANK_FRAMES = `async (fake, ms) => {
    let frames = 0, last = null, maxGap = 0;
    const start = performance.now();
    await new Promise((resolve) => {
        const onFrame = (t) => {
            if (last !== null) maxGap = Math.max(maxGap, t - last);
            last = t; frames++;
            if (performance.now() - start < ms) requestAnimationFrame(onFrame); else resolve();
        };
        requestAnimationFrame(onFrame);
    });
    return { fps: frames / ((performance.now() - start) / 1000), maxGap };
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

// Times the scheduler's sections, drawn by the page's own functions, so the
// figures tell the script's share of a frame from the engine's.
const TIME_SECTIONS = `async (fake, variant) => {
    const mod = await import('/main.js');
    const times = {};
    const add = (name, took) => {
        const entry = times[name] || (times[name] = { total: 0, max: 0, count: 0 });
        entry.total += took; entry.max = Math.max(entry.max, took); entry.count++;
    };
    // The engine's share of a frame: once the frame's callbacks have returned
    // (a microtask), a forced layout does the style and layout the engine would
    // do next, and a message posted then runs once the rest of the frame's
    // update, its painting mostly, is done.
    let frameOpen = false;
    let paintFrom = 0;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => add('engine paint', performance.now() - paintFrom);
    const endOfFrame = () => {
        frameOpen = false;
        const t0 = performance.now();
        void document.documentElement.offsetHeight;
        void document.getElementById('alert-tbody').offsetHeight;
        paintFrom = performance.now();
        add('engine style+layout', paintFrom - t0);
        channel.port2.postMessage(0);
    };
    const timed = (name, draw) => () => {
        if (!frameOpen) {
            frameOpen = true;
            queueMicrotask(endOfFrame);
        }
        const t0 = performance.now();
        draw();
        add(name, performance.now() - t0);
    };
    const drawers = {
        symbols: () => { mod.updateSymbolCounts(); mod.renderSymbolList(); },
        stats: mod.updateStats,
        alerts: mod.renderAlerts,
        news: () => mod.renderNewsList(true),
        patterns: () => mod.renderPatternList(true),
    };
    if (mod.drawCountChanges) drawers.counts = mod.drawCountChanges;
    if (mod.drawLiveRows) drawers.live = mod.drawLiveRows;
    if (variant === 'engine' || variant === 'engine-noflash') {
        // Copies of rows the page drew, one alert's rows per alert that came.
        const body = document.getElementById('alert-tbody');
        const models = Array.from(body.rows).slice(0, 300).map((row) => {
            const copy = row.cloneNode(true);
            copy.classList.remove('new-row');
            return copy;
        });
        let came = 0, put = 0, next = 0;
        const emit = fake.emit.bind(fake);
        fake.emit = (name, payload) => {
            if (name === 'new-alert') came++;
            return emit(name, payload);
        };
        drawers.live = () => {
            const rows = document.createDocumentFragment();
            for (; put < came * 3; put++) {
                const row = models[next].cloneNode(true);
                // Without the flash, the style below takes its animation off.
                row.classList.add('new-row');
                rows.append(row);
                next = (next + 1) % models.length;
            }
            body.prepend(rows);
            for (let excess = body.rows.length - 600; excess > 0; excess--) body.lastElementChild.remove();
        };
    }
    if (variant !== 'page' && variant !== 'engine') {
        const style = document.createElement('style');
        style.textContent = '.new-row { animation: none !important; }';
        document.head.append(style);
    }
    if (variant === 'static') {
        drawers.live = () => {};
        drawers.alerts = () => {};
    }
    mod.setSectionDrawers(Object.fromEntries(Object.entries(drawers).map(([k, f]) => [k, timed(k, f)])));
    window.__sectionTimes = times;
    return true;
}`;

// What the engine spends on rows themselves: copies of the top rows (no
// flash) put before the first row of the table as the load left it and as many taken off its
// end, then the style and layout that forces and the rest of that frame; for
// one alert's rows and for ten.
const ROW_COST = `async (fake, rowCounts) => {
    const body = document.getElementById('alert-tbody');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const settled = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); });
    await new Promise((r) => setTimeout(r, 1200));
    const result = [];
    for (const count of rowCounts) {
        const layout = [], rest = [];
        for (let i = 0; i < 15; i++) {
            await frame();
            const copies = document.createDocumentFragment();
            for (let r = 0; r < count; r++) {
                const row = body.rows[r].cloneNode(true);
                row.classList.remove('new-row');
                copies.append(row);
            }
            body.prepend(copies);
            for (let r = 0; r < count; r++) body.lastElementChild.remove();
            const t0 = performance.now();
            void document.documentElement.offsetHeight;
            void body.offsetHeight;
            const t1 = performance.now();
            layout.push(t1 - t0); rest.push((await settled()) - t1);
        }
        const median = (list) => list.sort((a, b) => a - b)[list.length >> 1];
        result.push({ count, layout: median(layout), rest: median(rest) });
    }
    return result;
}`;

const stats = (list) => {
    const sorted = [...list].sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return `median ${at(0.5).toFixed(2)} ms, p95 ${at(0.95).toFixed(2)} ms, max ${sorted.at(-1).toFixed(2)} ms`;
};

requireEngine();
const h = await PageHarness.start();
// A loaded machine draws few frames a second, and each sample waits for one.
const SCRIPT_TIMEOUT_MS = (SECONDS + 60) * 1000;
try {
    const base = heldAlerts()[0];
    await h.driver.get('about:blank');
    const blank = await h.page(BLANK_FRAMES, 3000);
    console.log(`drawing: ${values.drawing === 'program' ? 'as the program (no compositing)' : 'composited'}`);
    console.log(`engine's own frame rate (blank page): ${blank.fps.toFixed(1)} frames a second, ` +
        `longest gap ${blank.maxGap.toFixed(1)} ms`);
    for (const VARIANT of VARIANTS) for (const view of VIEWS) {
        if (VARIANT.startsWith('engine') && view !== 'ungrouped') {
            continue;
        }
        // The held list is too big for the page address, so it comes as the reply.
        await h.open({ replies: startupReplies({ settings: settingsRecord({ max_alerts: HELD }),
            overrides: { get_alerts: undefined } }) });
        await h.waitFor(`(fake) => fake.pendingCalls().some((c) => c.command === 'get_alerts')`, { message: 'get_alerts' });
        await h.page('(fake, list) => fake.resolveNext("get_alerts", list)', heldAlerts());
        await h.waitFor(STARTED, { message: 'start-up', timeoutMs: 15000 });
        await h.driver.manage().setTimeouts({ script: SCRIPT_TIMEOUT_MS });
        if (view === 'grouped') {
            await h.page(`() => { document.getElementById('group-alerts').click(); return true; }`);
        }
        console.log(`--- ${view} view, ${HELD} alerts held${VARIANT === 'page' ? '' : ` (variant ${VARIANT})`}`);
        const redraw = await h.page(FULL_REDRAW, 20);
        console.log(`full redraw (renderAlerts):        ${stats(redraw.times)} (${redraw.rows} rows)`);
        const latency = await h.page(LATENCY, SAMPLES, base);
        console.log(`new-alert handler:                 ${stats(latency.handler)}`);
        console.log(`new-alert -> its frame's end:      ${stats(latency.toFrame)}`);
        await h.page(TIME_SECTIONS, VARIANT);
        await h.page('() => { for (const k of Object.keys(window.__sectionTimes)) delete window.__sectionTimes[k]; return true; }');
        const load = await h.page(LOAD, SECONDS, RATE, base);
        const sections = await h.page('() => window.__sectionTimes');
        console.log(`load: ${load.sent} alerts in ${(load.elapsed / 1000).toFixed(1)} s ` +
            `(${(load.sent / (load.elapsed / 1000)).toFixed(0)}/s), ${load.rows} rows in the table`);
        console.log(`  longest task (message-loop gap):  ${load.maxGap.toFixed(1)} ms`);
        console.log(`  long-task entries over 50 ms:     ${load.longTaskSupported
            ? `${load.longTasks}, longest ${load.longestLongTask.toFixed(1)} ms` : 'not offered by this engine'}`);
        console.log(`  longest event handler:            ${load.maxHandler.toFixed(2)} ms`);
        console.log(`  longest gap between frames:       ${load.maxFrameGap.toFixed(1)} ms (${load.frames} frames)`);
        console.log(`  frames a second:                  ${(load.frames / ((load.elapsed + 200) / 1000)).toFixed(1)}`);
        console.log(`  page's slow-path warnings:        ${load.warnings}`);
        const perFrame = (name) => {
            const entry = sections[name];
            return entry ? `${(entry.total / entry.count).toFixed(1)} ms a frame, longest ${entry.max.toFixed(0)} ms` : '-';
        };
        console.log(`  engine style+layout:              ${perFrame('engine style+layout')}`);
        console.log(`  engine paint and the rest:        ${perFrame('engine paint')}`);
        console.log(`  script per section (total/longest/draws): ${Object.entries(sections)
            .filter(([k]) => !k.startsWith('engine'))
            .map(([k, v]) => `${k} ${v.total.toFixed(0)}/${v.max.toFixed(0)} ms/${v.count}`).join(', ')}`);
        if (VARIANT !== 'page') {
            continue;
        }
        const rowCost = await h.page(ROW_COST, [3, 30]);
        console.log(`  engine cost of rows put in the table of ${load.rows}: ${rowCost.map((c) =>
            `${c.count} rows: style+layout ${c.layout.toFixed(0)} ms, paint and the rest ${c.rest.toFixed(0)} ms`).join('; ')}`);
        const burst = await h.page(BURST, BURST_SIZE, base);
        console.log(`burst of ${BURST_SIZE} alerts in one delivery: handlers ${burst.handlers.toFixed(1)} ms, ` +
            `drawn after ${burst.drawn.toFixed(1)} ms (${burst.rows} rows); next task waited ` +
            `${burst.nextTask.toFixed(1)} ms, a click on a column head took ${burst.click.toFixed(1)} ms`);
    }
} finally {
    await h.stop();
}
