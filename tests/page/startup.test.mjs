// Start-up as the page does it against the fake bridge: the order of listeners
// and commands, the merge of the start-up history, saved settings applied to
// the filters, failures along the way, and the start-up tip.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import {
    KINDS, NOW, STARTED, TIERS, alertRow, click, emitAlerts, logsMatching, openStarted, settingsRecord,
    startupReplies, tableRows,
} from './page-fixtures.mjs';

requireEngine();

const EVENTS = ['new-alert', 'connection-status', 'audio-alert', 'new-pattern', 'pattern-connection-status',
    'new-news', 'news-connection-status', 'news-context'];
const COMMANDS = ['get_alerts', 'get_connection_status', 'get_pattern_connection_status',
    'get_news_connection_status', 'get_settings', 'fetch_recent_alerts', 'fetch_recent_news'];

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

// The page's own version script asks for the version beside start-up.
const pending = () => h.page(`(fake) => fake.pendingCalls().map((c) => c.command)
    .filter((c) => c !== 'get_version')`);
const commandsCalled = () => h.page(`(fake) => fake.calls.map((c) => c.command)
    .filter((c) => c !== 'get_version')`);

describe('start-up order', () => {
    test('listeners first, then each command only after the one before it has answered', async () => {
        await h.open({ clock: { now: NOW } });
        assert.deepEqual(await h.page('(fake) => fake.listenerEvents()'), EVENTS);
        const firstLog = await h.page(`(fake) => fake.logs.find((l) => l.text.startsWith('[DIAG]')).text`);
        assert.equal(firstLog, '[DIAG] Diagnostics started');

        for (const command of COMMANDS) {
            await h.waitFor('(fake, c) => fake.pendingCalls().some((p) => p.command === c)',
                { message: command }, command);
            assert.deepEqual(await pending(), [command], `only ${command} is waiting`);
            assert.deepEqual(await h.page('(fake, c) => fake.callsOf(c)[0].args', command), {});

            // Nothing is wired while start-up waits: Pause and Space do nothing.
            if (command === 'get_settings') {
                await click(h, '#pause-btn');
                await h.page(`() => { document.body.dispatchEvent(new KeyboardEvent('keydown',
                    { key: ' ', bubbles: true, cancelable: true })); return true; }`);
                assert.equal(await h.page(`() => document.getElementById('pause-btn').textContent`), 'Pause');
                assert.equal(await h.page(`() => document.getElementById('startup-tip').style.display`), 'none');
            }
            const reply = { get_alerts: [], get_settings: settingsRecord(), fetch_recent_alerts: [],
                fetch_recent_news: [], get_connection_status: { connected: false } }[command] ?? false;
            await h.page('(fake, c, v) => fake.resolveNext(c, v)', command, reply);
        }
        await h.waitFor(STARTED, { message: 'start-up tip' });
        assert.deepEqual(await commandsCalled(), COMMANDS);
        await click(h, '#pause-btn');
        assert.equal(await h.page(`() => document.getElementById('pause-btn').textContent`), 'Resume (0)');
    });

    test('a listener that cannot be registered ends start-up there', async () => {
        await h.open({ replies: startupReplies(), failListen: { 'new-pattern': 'no bridge' }, clock: { now: NOW } });
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await h.page('(fake) => fake.listenerEvents()'), EVENTS.slice(0, 3));
        assert.deepEqual(await commandsCalled(), []);
        assert.equal(await h.page(`() => document.getElementById('startup-tip').style.display`), 'none');
    });

    test('every start-up command failing is logged and start-up still completes', async () => {
        const overrides = Object.fromEntries(COMMANDS.map((c) => [c, { error: `${c} down` }]));
        await h.open({ replies: startupReplies({ overrides }), clock: { now: NOW } });
        await h.waitFor(STARTED, { message: 'start-up to finish' });
        const texts = await h.page(`(fake) => fake.logs.filter((l) => l.level === 'error').map((l) => l.text)`);
        assert.deepEqual(texts, [
            'Failed to get initial alerts: get_alerts down',
            'Failed to get connection status: get_connection_status down',
            'Failed to get pattern connection status: get_pattern_connection_status down',
            'Failed to get news connection status: get_news_connection_status down',
            'Failed to get settings: get_settings down',
            'Failed to fetch historical alerts: fetch_recent_alerts down',
            'Failed to fetch historical news: fetch_recent_news down',
        ]);
        assert.equal(await h.module('(mod) => mod.currentSettings'), null);
        // Without a settings copy a filter change is not stored.
        await click(h, '#filter-lod + .pill');
        assert.equal(await h.module('(mod) => mod.filters.lod_break'), false);
        assert.deepEqual(await h.page(`(fake) => fake.callsOf('update_settings')`), []);
        assert.deepEqual(await h.page('(fake) => fake.errors'), []);
    });
});

describe('start-up history', () => {
    test('stored, live and recent alerts merge without duplicates', async () => {
        const a1 = alertRow({ symbol: 'AAA' });
        const a2 = alertRow({ symbol: 'BBB', alert_type: 'lod_break', alert_type_code: 'L' });
        const live = alertRow({ symbol: 'LIVE' });
        await h.open({ replies: startupReplies({ overrides: { get_alerts: undefined } }), clock: { now: NOW } });
        await h.waitFor(`(fake) => fake.pendingCalls().some((c) => c.command === 'get_alerts')`,
            { message: 'get_alerts' });
        // One live alert the reply holds as well, one it lacks.
        await emitAlerts(h, [a1, live]);
        const sameMomentOtherText = { ...a2, timestamp: a2.timestamp.replace('Z', '+00:00') };
        const recent = [a1, sameMomentOtherText, alertRow({ symbol: 'CCC' })];
        await h.page('(fake, list) => { fake.reply("fetch_recent_alerts", list); return true; }', recent);
        await h.page('(fake, list) => fake.resolveNext("get_alerts", list)', [a1, a2]);
        await h.waitFor(STARTED, { message: 'start-up to finish' });

        const symbols = await h.module('(mod) => mod.alerts.map((a) => a.symbol)');
        assert.deepEqual(symbols, ['BBB', 'CCC', 'LIVE', 'AAA', 'BBB']);
        assert.deepEqual(await logsMatching(h, /historical alerts/),
            ['Loaded 3 historical alerts from API (2 new after dedup)']);
        assert.equal(await h.page(`() => document.getElementById('stat-total-count').textContent`), '5');
        assert.equal((await tableRows(h)).length, 5);
    });

    const HISTORY_CASES = [
        { name: 'all duplicates: the table stays, the line says 0', recentOf: (stored) => stored,
            expectLog: ['Loaded 2 historical alerts from API (0 new after dedup)'], expectCount: 2 },
        { name: 'an empty reply logs nothing', recentOf: () => [], expectLog: [], expectCount: 2 },
    ];
    for (const c of HISTORY_CASES) {
        test(c.name, async () => {
            const stored = [alertRow({ symbol: 'AAA' }), alertRow({ symbol: 'BBB' })];
            await openStarted(h, { alerts: stored, recentAlerts: c.recentOf(stored) });
            assert.deepEqual(await logsMatching(h, /historical alerts/), c.expectLog);
            assert.equal(await h.module('(mod) => mod.alerts.length'), c.expectCount);
        });
    }

    test('recent news merge by article id, or by headline when the id is empty', async () => {
        const article = (id, headline) => ({ article_id: id, source: 'benzinga', symbols: ['AAA'], headline,
            summary: null, url: null, author: null, timestamp: NOW, created_at: null });
        await h.open({ replies: startupReplies({ overrides: { fetch_recent_news: undefined } }), clock: { now: NOW } });
        await h.waitFor(`(fake) => fake.pendingCalls().some((c) => c.command === 'fetch_recent_news')`,
            { message: 'fetch_recent_news' });
        await h.page('(fake, a, b) => { fake.emit("new-news", a); fake.emit("new-news", b); return true; }',
            article('n1', 'Live one'), article('', 'No id'));
        const held = await h.module('(mod) => mod.newsArticles.length');
        await h.page('(fake, list) => fake.resolveNext("fetch_recent_news", list)', [
            article('n1', 'Live one again'), article('', 'No id'), article('', 'Other'),
            article('n2', 'Twice'), article('n2', 'Twice')]);
        await h.waitFor(STARTED, { message: 'start-up to finish' });
        assert.deepEqual(await logsMatching(h, /historical news/),
            ['Loaded 5 historical news from API (3 new after dedup)']);
        const ids = await h.module('(mod) => mod.newsArticles.map((a) => a.article_id || a.headline)');
        assert.deepEqual(ids.slice(0, 3), ['Other', 'n2', 'n2']);
        assert.equal(ids.length, 3 + held);
    });
});

describe('saved settings', () => {
    const pillState = `() => Object.fromEntries(Array.from(
        document.querySelectorAll('.filter-pill input'), (i) => [i.id, i.checked]))`;

    test('show keys set the pills; only false turns one off; a float with its radio checks it', async () => {
        const settings = settingsRecord({ show_lod_break: false, show_tier_c: false, show_squeeze: null,
            max_float_filter: 20000000, filter_news_by_symbol: false });
        delete settings.show_fade_entry;
        const alerts = [
            alertRow({ symbol: 'LOD', alert_type: 'lod_break', alert_type_code: 'L' }),
            alertRow({ symbol: 'TIERC', tier_display: 'C' }),
            alertRow({ symbol: 'SQ', alert_type: 'squeeze', alert_type_code: 'S' }),
            alertRow({ symbol: 'FLOAT', float_shares: 30000000 }),
            alertRow({ symbol: 'SHOWN' }),
        ];
        await openStarted(h, { alerts, settings });
        const pills = await h.page(pillState);
        for (const [, , id] of KINDS) {
            assert.equal(pills[id], id !== 'filter-lod', id);
        }
        for (const [tier, id] of TIERS) {
            assert.equal(pills[id], tier !== 'C', id);
        }
        assert.equal(pills['filter-float-20m'], true);
        assert.equal(pills['filter-float-off'], false);
        assert.equal(await h.page(`() => document.getElementById('filter-news-by-symbol').checked`), false);
        assert.equal(await h.page(`() => document.getElementById('filter-patterns-by-symbol').checked`), true);
        assert.deepEqual((await tableRows(h)).map((r) => r.symbol), ['SQ', 'SHOWN']);
        assert.equal(await h.page(`() => document.getElementById('filter-banner-text').textContent`),
            'Float \u226420M \u2014 1 alert hidden');
    });

    test('a float no radio has keeps OFF checked while the filter applies', async () => {
        const alerts = [alertRow({ symbol: 'BIG', float_shares: 16000000 }), alertRow({ symbol: 'SMALL' })];
        await openStarted(h, { alerts, settings: settingsRecord({ max_float_filter: 15000000 }) });
        assert.equal(await h.page(`() => document.getElementById('filter-float-off').checked`), true);
        assert.deepEqual((await tableRows(h)).map((r) => r.symbol), ['SMALL']);
        assert.equal(await h.page(`() => document.getElementById('filter-banner-text').textContent`),
            'Float \u226415M \u2014 1 alert hidden');
    });
});

describe('start-up tip', () => {
    const tipState = `() => { const t = document.getElementById('startup-tip');
        return { display: t.style.display, hiding: t.classList.contains('hiding') }; }`;

    test('goes 8000 ms after start-up without a click', async () => {
        await openStarted(h);
        await h.page('(fake) => fake.clock.tick(7999)');
        assert.deepEqual(await h.page(tipState), { display: 'flex', hiding: false });
        await h.page('(fake) => fake.clock.tick(1)');
        assert.deepEqual(await h.page(tipState), { display: 'flex', hiding: true });
        await h.page('(fake) => fake.clock.tick(300)');
        assert.deepEqual(await h.page(tipState), { display: 'none', hiding: true });
    });

    test('a click on its text removes it at once and the timer no longer fires', async () => {
        await openStarted(h);
        await click(h, '.startup-tip-text');
        assert.deepEqual(await h.page(tipState), { display: 'flex', hiding: true });
        await h.page('(fake) => fake.clock.tick(300)');
        assert.deepEqual(await h.page(tipState), { display: 'none', hiding: true });
        await h.page(`() => { document.getElementById('startup-tip').classList.remove('hiding'); return true; }`);
        await h.page('(fake) => fake.clock.tick(9000)');
        assert.deepEqual(await h.page(tipState), { display: 'none', hiding: false });
    });
});
