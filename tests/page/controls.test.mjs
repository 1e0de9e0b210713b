// Symbol selection with plain, Ctrl and Shift clicks and the symbol news; the
// context menu and its commands' failures; muting; the connection badge for
// every event form; Reconnect, Clear and Always on Top; and the keys.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Button, By, Key } from 'selenium-webdriver';
import { PageHarness, requireEngine } from './harness.mjs';
import {
    MINUTE, NOW_MS, STARTED, alertRow, click, emitAlerts, iso, logsMatching, nextFrames, openStarted,
    startupReplies, tableRows,
} from './page-fixtures.mjs';

requireEngine();

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

const SYMBOLS = ['AAA', 'BBB', 'CCC', 'DDD', 'EEE'];
const listAlerts = () => SYMBOLS.map((symbol, i) => alertRow({ symbol, timestamp: iso(NOW_MS - i * MINUTE) }));
const text = (id) => h.page('(fake, id) => document.getElementById(id).textContent', id);
const symbolsShown = async () => (await tableRows(h)).map((r) => r.symbol);
const selectedItems = () => h.page(`() => Array.from(document.querySelectorAll('#symbol-list .symbol-item.selected'),
    (i) => i.dataset.symbol)`);
const newsCalls = () => h.page(`(fake) => fake.callsOf('fetch_news_for_symbols').map((c) => c.args)`);

// A click on a symbol item with modifier keys, as the pointer delivers it.
async function clickSymbol(symbol, modifiers = '') {
    await h.page(`(fake, symbol, mods) => {
        const item = document.querySelector('#symbol-list .symbol-item[data-symbol="' + symbol + '"]');
        item.querySelector('.symbol-name').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true,
            ctrlKey: mods.includes('ctrl'), shiftKey: mods.includes('shift'), metaKey: mods.includes('meta') }));
        return true; }`, symbol, modifiers);
}

async function rightClick(selector, x = 120, y = 140) {
    return h.page(`(fake, selector, x, y) => document.querySelector(selector).dispatchEvent(new MouseEvent(
        'contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }))`, selector, x, y);
}

// A real right-click as far as the menu goes: the menu opens on the press.
// The engine's automation reports the release of the right button as a left
// click (which a real right-click never makes, and which would hide the menu
// again), so the press alone is sent.
async function rightPress(h, selector) {
    const element = await h.driver.findElement(By.css(selector));
    await h.driver.actions().move({ origin: element }).press(Button.RIGHT).perform();
}

const menuState = () => h.page(`() => { const m = document.getElementById('context-menu');
    const shown = (id) => document.getElementById(id).style.display !== 'none';
    return { open: !m.classList.contains('hidden'), left: m.style.left, top: m.style.top,
        mute: document.getElementById('ctx-mute').textContent,
        add: shown('ctx-add-pattern'), remove: shown('ctx-remove-pattern') }; }`);

describe('symbol selection', () => {
    // Each case: clicks in order, then the selection and the symbols of every
    // news request the clicks sent.
    const CASES = [
        { name: 'a plain click selects one symbol', clicks: [['BBB']], selected: ['BBB'], requests: [['BBB']] },
        { name: 'a plain click on the only selected symbol clears the selection', clicks: [['BBB'], ['BBB']],
            selected: [], requests: [['BBB']] },
        { name: 'a plain click on another symbol replaces the selection', clicks: [['BBB'], ['DDD']],
            selected: ['DDD'], requests: [['BBB'], ['DDD']] },
        { name: 'shift without an anchor acts as a plain click', clicks: [['CCC', 'shift']], selected: ['CCC'],
            requests: [['CCC']] },
        { name: 'shift selects the range from the anchor, either way', clicks: [['DDD'], ['BBB', 'shift']],
            selected: ['BBB', 'CCC', 'DDD'], requests: [['DDD'], ['BBB', 'CCC', 'DDD']] },
        { name: 'ctrl toggles symbols in and out', clicks: [['BBB'], ['DDD', 'ctrl'], ['BBB', 'ctrl']],
            selected: ['DDD'], requests: [['BBB'], ['BBB', 'DDD'], ['DDD']] },
        { name: 'meta acts as ctrl', clicks: [['AAA'], ['EEE', 'meta']], selected: ['AAA', 'EEE'],
            requests: [['AAA'], ['AAA', 'EEE']] },
        { name: 'shift replaces with the range from the last ctrl-clicked anchor',
            clicks: [['AAA'], ['CCC', 'ctrl'], ['EEE', 'shift']], selected: ['CCC', 'DDD', 'EEE'],
            requests: [['AAA'], ['AAA', 'CCC'], ['CCC', 'DDD', 'EEE']] },
        { name: 'ctrl and shift add the range and keep the anchor',
            clicks: [['AAA'], ['CCC', 'ctrl'], ['EEE', 'ctrl shift'], ['DDD', 'shift']],
            selected: ['CCC', 'DDD'], requests: [['AAA'], ['AAA', 'CCC'], ['AAA', 'CCC', 'DDD', 'EEE'], ['CCC', 'DDD']] },
    ];

    for (const c of CASES) {
        test(c.name, async () => {
            await openStarted(h, { alerts: listAlerts(), overrides: { fetch_news_for_symbols: { value: [] } } });
            for (const [symbol, mods] of c.clicks) {
                await clickSymbol(symbol, mods);
            }
            await nextFrames(h);
            assert.deepEqual((await selectedItems()).sort(), [...c.selected].sort());
            assert.deepEqual((await newsCalls()).map((a) => [...a.symbols].sort()), c.requests);
            assert.ok((await newsCalls()).every((a) => a.limit === 50));
            const expectedRows = c.selected.length ? SYMBOLS.filter((s) => c.selected.includes(s)) : SYMBOLS;
            assert.deepEqual(await symbolsShown(), expectedRows);
        });
    }

    test('a real click on a symbol, and the Clear button that sends nothing', async () => {
        await openStarted(h, { alerts: listAlerts(), overrides: { fetch_news_for_symbols: { value: [] } } });
        await click(h, '#symbol-list .symbol-item[data-symbol="CCC"]');
        await nextFrames(h);
        assert.deepEqual(await selectedItems(), ['CCC']);
        await click(h, '#clear-symbols-btn');
        await nextFrames(h);
        assert.deepEqual(await selectedItems(), []);
        assert.equal((await newsCalls()).length, 1);
        assert.equal((await symbolsShown()).length, 5);
        // The anchor went with the selection: shift now acts as a plain click.
        await clickSymbol('EEE', 'shift');
        await nextFrames(h);
        assert.deepEqual(await selectedItems(), ['EEE']);
    });

    test('symbol news: the reply is kept, a failure leaves it empty, a late reply for an old selection is dropped',
        async () => {
            await openStarted(h, { alerts: listAlerts() });
            const news = (id) => [{ article_id: id, source: 'x', symbols: [], headline: id, summary: null, url: null,
                author: null, timestamp: iso(NOW_MS), created_at: null }];
            const state = () => h.module('(mod) => [mod.isLoadingSymbolNews, mod.symbolNewsArticles.map((a) => a.article_id)]');

            await clickSymbol('AAA');
            assert.deepEqual(await state(), [true, []]);
            await h.page('(fake, v) => fake.resolveNext("fetch_news_for_symbols", v)', news('a1'));
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.deepEqual(await state(), [false, ['a1']]);

            await clickSymbol('BBB');
            await clickSymbol('CCC');
            await h.page('(fake) => fake.rejectNext("fetch_news_for_symbols", "timeout")');
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.deepEqual(await state(), [true, ['a1']], 'the failed request was for an earlier selection');
            await h.page('(fake, v) => fake.resolveNext("fetch_news_for_symbols", v)', news('c1'));
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.deepEqual(await state(), [false, ['c1']]);
            assert.deepEqual(await logsMatching(h, /symbol news/), ['Failed to fetch symbol news: timeout']);

            await clickSymbol('DDD');
            await h.page('(fake) => fake.rejectNext("fetch_news_for_symbols", "down")');
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.deepEqual(await state(), [false, []]);

            await clickSymbol('DDD');
            assert.deepEqual(await state(), [false, []], 'an empty selection sends nothing');
            assert.equal((await newsCalls()).length, 4);
        });
});

describe('context menu', () => {
    test('opens at the pointer on an alert row, a symbol item or a pattern item; a click outside hides it',
        async () => {
            await openStarted(h, { alerts: listAlerts() });
            assert.equal(await rightClick('#alert-tbody tr.alert-row-2[data-symbol="BBB"] td', 321, 222), false,
                'the web view\'s own menu is suppressed');
            assert.deepEqual(await menuState(), { open: true, left: '321px', top: '222px', mute: 'Mute Symbol',
                add: true, remove: false });
            assert.deepEqual(await h.module('(mod) => mod.dom.contextMenu.hidden'), false);

            // A click inside the menu (its separator) keeps it; one outside hides it.
            await h.page(`() => { document.querySelector('.context-menu-separator').click(); return true; }`);
            assert.equal((await menuState()).open, true);
            await click(h, '#stat-total-count');
            assert.equal((await menuState()).open, false);

            await rightClick('#symbol-list .symbol-item[data-symbol="CCC"]', 50, 60);
            assert.deepEqual(await menuState(), { open: true, left: '50px', top: '60px', mute: 'Mute Symbol',
                add: true, remove: false });
            await rightClick('#symbol-list .symbol-item[data-symbol="DDD"]', 70, 80);
            assert.deepEqual((await menuState()).left, '70px', 'a second right-click moves it');
        });

    test('a symbol with a pattern alert offers only the removal', async () => {
        await openStarted(h, { alerts: listAlerts() });
        await h.page(`(fake) => fake.emit('new-pattern', { symbol: 'CCC', pattern_type: 'bull_flag', direction: 'long',
            entry_price: 5, stop_loss: 4, target: 7, tier: 'A', confidence: 0.8, timestamp: '${iso(NOW_MS)}',
            timeframe: '5m', notes: null })`);
        await rightClick('#alert-tbody tr[data-symbol="CCC"]');
        assert.deepEqual(await menuState(), { open: true, left: '120px', top: '140px', mute: 'Mute Symbol',
            add: false, remove: true });
        await rightClick('#alert-tbody tr[data-symbol="AAA"]');
        assert.deepEqual([(await menuState()).add, (await menuState()).remove], [true, false]);
    });

    test('mute hides the symbol from the table but not from the list; unmute and Unmute all undo it', async () => {
        await openStarted(h, { alerts: listAlerts() });
        const unmuteButton = () => h.page(`() => { const b = document.getElementById('unmute-all-btn');
            return b.style.display === 'none' ? null : b.textContent; }`);
        const muted = () => h.page(`() => Array.from(document.querySelectorAll('#symbol-list .symbol-item.muted'),
            (i) => i.dataset.symbol)`);
        for (const symbol of ['BBB', 'DDD']) {
            await rightClick(`#alert-tbody tr[data-symbol="${symbol}"]`);
            await click(h, '#ctx-mute');
            assert.equal((await menuState()).open, false);
        }
        assert.deepEqual(await symbolsShown(), ['AAA', 'CCC', 'EEE']);
        assert.deepEqual(await muted(), ['BBB', 'DDD']);
        assert.equal(await unmuteButton(), 'Unmute (2)');
        assert.equal(await text('stat-total-count'), '5', 'muted symbols stay counted');

        await rightClick('#symbol-list .symbol-item[data-symbol="BBB"]');
        assert.equal((await menuState()).mute, 'Unmute Symbol');
        await click(h, '#ctx-mute');
        assert.deepEqual(await muted(), ['DDD']);
        assert.equal(await unmuteButton(), 'Unmute (1)');
        await click(h, '#unmute-all-btn');
        assert.deepEqual(await muted(), []);
        assert.equal(await unmuteButton(), null);
        assert.equal((await symbolsShown()).length, 5);
    });

    test('Open TradingView hides the menu at once; its failure is logged', async () => {
        await openStarted(h, { alerts: listAlerts() });
        await rightClick('#alert-tbody tr[data-symbol="EEE"]');
        await click(h, '#ctx-tradingview');
        assert.equal((await menuState()).open, false);
        assert.deepEqual(await h.page(`(fake) => fake.callsOf('open_tradingview').map((c) => [c.args, c.status])`),
            [[{ symbol: 'EEE' }, 'pending']]);
        await h.page('(fake) => fake.rejectNext("open_tradingview", "no browser")');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await logsMatching(h, /TradingView/), ['Failed to open TradingView: no browser']);
    });

    test('Copy Symbol writes the symbol to the clipboard; a failed write is logged', async () => {
        await openStarted(h, { alerts: listAlerts() });
        await h.page(`() => { window.__copied = [];
            Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: (t) => {
                window.__copied.push(t); return t === 'CCC' ? Promise.reject(new Error('denied')) : Promise.resolve(); } } });
            return true; }`);
        for (const symbol of ['BBB', 'CCC']) {
            await rightClick(`#alert-tbody tr[data-symbol="${symbol}"]`);
            await click(h, '#ctx-copy');
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.equal((await menuState()).open, false);
        }
        assert.deepEqual(await h.page('() => window.__copied'), ['BBB', 'CCC']);
        assert.deepEqual(await logsMatching(h, /^Failed to copy/), ['Failed to copy symbol: denied']);
    });

    const WATCHLIST_CASES = [
        { id: 'ctx-add-pattern', command: 'add_to_pattern_watchlist', label: 'Add to Pattern Watchlist',
            outcome: { value: 'Added BBB to pattern watchlist' }, shows: 'Added!', log: 'Added BBB to pattern watchlist' },
        { id: 'ctx-add-pattern', command: 'add_to_pattern_watchlist', label: 'Add to Pattern Watchlist',
            outcome: { error: 'API returned status 500: oops' }, shows: 'Failed!',
            log: 'Failed to add symbol to pattern watchlist: API returned status 500: oops' },
        { id: 'ctx-remove-pattern', command: 'remove_from_pattern_watchlist', label: 'Remove from Pattern Watchlist',
            outcome: { value: 'Removed BBB from pattern watchlist' }, shows: 'Removed!',
            log: 'Removed BBB from pattern watchlist' },
        { id: 'ctx-remove-pattern', command: 'remove_from_pattern_watchlist', label: 'Remove from Pattern Watchlist',
            outcome: { error: 'HTTP request failed: refused' }, shows: 'Failed!',
            log: 'Failed to remove symbol from pattern watchlist: HTTP request failed: refused' },
    ];
    // Worked by a real pointer, as the user meets it.
    const openMenuOn = (symbol) => rightPress(h, `#alert-tbody tr.alert-row-1[data-symbol="${symbol}"] td.symbol`);
    const emitPattern = (symbol) => h.page(`(fake, symbol) => fake.emit('new-pattern', { symbol, pattern_type: 'bull_flag',
        direction: 'long', entry_price: 5, stop_loss: 4, target: 7, tier: 'A', confidence: 0.8, timestamp: '${iso(NOW_MS)}',
        timeframe: '5m', notes: null })`, symbol);
    const entry = (id) => h.page(`(fake, id) => { const item = document.getElementById(id);
        return { open: !document.getElementById('context-menu').classList.contains('hidden'), text: item.textContent,
            shown: item.getBoundingClientRect().height > 0,
            settings: !document.getElementById('settings-modal').classList.contains('hidden') }; }`, id);
    const answer = (c) => (c.outcome.error
        ? h.page('(fake, c, e) => fake.rejectNext(c, e)', c.command, c.outcome.error)
        : h.page('(fake, c, v) => fake.resolveNext(c, v)', c.command, c.outcome.value))
        .then(() => h.page('(fake) => fake.settleMicrotasks().then(() => true)'));

    for (const c of WATCHLIST_CASES) {
        test(`${c.label}: ${c.shows} in the open menu for 1000 ms, then the menu hides`, async () => {
            await openStarted(h, { alerts: listAlerts() });
            if (c.id === 'ctx-remove-pattern') {
                await emitPattern('BBB');
            }
            await openMenuOn('BBB');
            await click(h, `#${c.id}`);
            assert.deepEqual(await entry(c.id), { open: true, text: c.label, shown: true, settings: false },
                'the menu waits for the reply');
            assert.deepEqual(await h.page(`(fake, c) => fake.callsOf(c).map((x) => x.args)`, c.command),
                [{ symbol: 'BBB' }]);
            await answer(c);
            assert.deepEqual(await entry(c.id), { open: true, text: c.shows, shown: true, settings: false });
            assert.ok((await logsMatching(h, /pattern watchlist/)).includes(c.log));
            await h.tick(999);
            assert.deepEqual(await entry(c.id), { open: true, text: c.shows, shown: true, settings: false });
            await h.tick(1);
            assert.deepEqual(await entry(c.id), { open: false, text: c.label, shown: false, settings: false });
        });
    }

    // Each case: what ends the feedback early, and whether it came before the
    // reply; a new menu stays open with the entry's own label.
    const EARLY_END_CASES = [
        { name: 'a click elsewhere', end: () => click(h, '#stat-total-count'), open: false },
        { name: 'Escape', end: () => h.driver.actions().sendKeys(Key.ESCAPE).perform(), open: false },
        { name: 'a right-click on another row', end: () => openMenuOn('AAA'), open: true },
        { name: 'Escape before the reply', end: () => h.driver.actions().sendKeys(Key.ESCAPE).perform(), open: false,
            beforeReply: true },
    ];
    test('the feedback ends sooner on a click elsewhere, Escape or a new menu, and never reaches a later menu',
        async () => {
            const c = WATCHLIST_CASES[0];
            for (const early of EARLY_END_CASES) {
                await openStarted(h, { alerts: listAlerts() });
                await openMenuOn('BBB');
                await click(h, `#${c.id}`);
                if (!early.beforeReply) {
                    await answer(c);
                    assert.equal((await entry(c.id)).text, c.shows, early.name);
                }
                await early.end();
                const after = { open: early.open, text: c.label, shown: early.open, settings: false };
                assert.deepEqual(await entry(c.id), after, early.name);
                if (early.beforeReply) {
                    await answer(c);
                    assert.deepEqual(await entry(c.id), after, `${early.name}: the reply came after the menu went`);
                }
                await h.tick(1000);
                assert.deepEqual(await entry(c.id), after, `${early.name}: 1000 ms on`);
            }
        });
});

describe('connection status', () => {
    const CASES = [
        [{ connected: true, protocol: 'QUIC' }, 'status connected', 'QUIC', 'Alerts connection status: Connected QUIC'],
        [{ connected: true, protocol: 'WebSocket' }, 'status connected', 'WebSocket',
            'Alerts connection status: Connected WebSocket'],
        [{ connected: true }, 'status connected', null, 'Alerts connection status: Connected '],
        [{ connected: false }, 'status disconnected', null, 'Alerts connection status: Disconnected '],
        [true, 'status connected', null, 'Alerts connection status: Connected '],
        [false, 'status disconnected', null, 'Alerts connection status: Disconnected '],
        [{ connected: true, protocol: '<b>Q</b>' }, 'status connected', '<b>Q</b>',
            'Alerts connection status: Connected <b>Q</b>'],
    ];

    test('the badge for every event form', async () => {
        await openStarted(h);
        for (const [payload, classes, protocol, log] of CASES) {
            await h.page('(fake, p) => fake.emit("connection-status", p)', payload);
            const badge = await h.page(`() => { const b = document.getElementById('connection-status');
                const p = b.querySelector('.status-protocol');
                return { classes: b.className, protocol: p ? p.textContent : null, children: b.children.length,
                    state: Array.from(b.childNodes).filter((n) => n.nodeType === 3).map((n) => n.textContent).join('') }; }`);
            const label = JSON.stringify(payload);
            assert.equal(badge.classes, classes, label);
            assert.equal(badge.protocol, protocol, label);
            assert.equal(badge.children, protocol === null ? 0 : 1, label);
            assert.equal(badge.state, classes.endsWith(' connected') ? 'Connected' : 'Disconnected', label);
            assert.equal((await logsMatching(h, /^Alerts connection status/)).at(-1), log);
        }
    });

    test('the start-up status, and Reconnect with its failure', async () => {
        await h.open({ replies: startupReplies({ overrides: {
            get_connection_status: { value: { connected: true, protocol: 'QUIC' } } } }), clock: { now: iso(NOW_MS) } });
        await h.waitFor(STARTED, { message: 'start-up to finish' });
        const badge = () => h.page(`() => [document.getElementById('connection-status').className,
            document.getElementById('connection-status').textContent]`);
        assert.deepEqual(await badge(), ['status connected', 'QUICConnected']);

        await click(h, '#reconnect-btn');
        assert.deepEqual(await badge(), ['status reconnecting', 'Reconnecting...']);
        assert.deepEqual(await logsMatching(h, /Manual reconnect/), ['Manual reconnect requested']);
        await h.page('(fake) => fake.resolveNext("reconnect", null)');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await badge(), ['status reconnecting', 'Reconnecting...'], 'until the next status event');
        await h.page('(fake) => fake.emit("connection-status", { connected: true, protocol: "WebSocket" })');
        assert.deepEqual(await badge(), ['status connected', 'WebSocketConnected']);

        await click(h, '#reconnect-btn');
        await h.page('(fake) => fake.rejectNext("reconnect", "channel closed")');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await badge(), ['status disconnected', 'Disconnected']);
        assert.deepEqual(await logsMatching(h, /Reconnect failed/), ['Reconnect failed: channel closed']);
    });
});

describe('Clear and Always on Top', () => {
    test('Clear empties the lists and unpauses; muting, filters and sort stay; a late alert stays', async () => {
        await openStarted(h, { alerts: listAlerts(), overrides: { fetch_news_for_symbols: { value: [] } } });
        await rightClick('#alert-tbody tr[data-symbol="AAA"]');
        await click(h, '#ctx-mute');
        await click(h, 'th[data-sort="price"]');
        await clickSymbol('BBB');
        const { By } = await import('selenium-webdriver');
        await h.driver.findElement(By.id('symbol-search-input')).sendKeys('B');
        await click(h, '#pause-btn');
        await emitAlerts(h, [alertRow({ symbol: 'HELD' })]);

        await click(h, '#clear-btn');
        await emitAlerts(h, [alertRow({ symbol: 'LATE' })]);
        await h.page('(fake) => fake.resolveNext("clear_alerts", null)');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        await nextFrames(h);

        assert.deepEqual(await h.module('(mod) => mod.alerts.map((a) => a.symbol)'), ['LATE']);
        assert.deepEqual(await h.module('(mod) => [mod.isPaused, mod.pausedAlerts.length, mod.selectedSymbols.size]'),
            [false, 0, 0]);
        assert.equal(await text('pause-btn'), 'Pause');
        assert.equal(await h.page(`() => document.getElementById('symbol-search-input').value`), '');
        assert.deepEqual(await symbolsShown(), ['LATE']);
        assert.equal(await text('stat-total-count'), '1');
        assert.deepEqual(await h.module('(mod) => [[...mod.mutedSymbols], mod.sortColumn]'), [['AAA'], 'price']);
    });

    test('a failed Clear is logged and changes nothing', async () => {
        await openStarted(h, { alerts: listAlerts(), overrides: { clear_alerts: { error: 'locked' } } });
        await click(h, '#clear-btn');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await logsMatching(h, /Failed to clear/), ['Failed to clear alerts: locked']);
        assert.equal((await symbolsShown()).length, 5);
        assert.equal(await text('stat-total-count'), '5');
    });

    test('Always on Top sends the new state; a failure is logged and the box keeps it', async () => {
        await openStarted(h);
        await click(h, '#always-on-top');
        await h.page('(fake) => fake.rejectNext("set_always_on_top", "no window")');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        await click(h, '#always-on-top');
        assert.deepEqual(await h.page(`(fake) => fake.callsOf('set_always_on_top').map((c) => c.args)`),
            [{ enabled: true }, { enabled: false }]);
        assert.deepEqual(await logsMatching(h, /^Failed to set always-on-top/), ['Failed to set always-on-top: no window']);
        assert.equal(await h.page(`() => document.getElementById('always-on-top').checked`), false);
    });
});

describe('keys', () => {
    // Synthetic presses on the document for the shortcuts the browser itself
    // would also act on (closing the window, the inspector).
    async function press(key, mods = {}, targetSelector = 'body') {
        return h.page(`(fake, key, mods, sel) => { const e = new KeyboardEvent('keydown', { key, bubbles: true,
            cancelable: true, ...mods }); document.querySelector(sel).dispatchEvent(e); return e.defaultPrevented; }`,
        key, mods, targetSelector);
    }
    const commandCount = (command) => h.page('(fake, c) => fake.callsOf(c).length', command);

    test('Ctrl+Shift+I or D open the developer tools; Ctrl+W closes the window', async () => {
        await openStarted(h, { overrides: { open_devtools: { error: 'not allowed' }, close_window: { value: null } } });
        const CASES = [
            ['I', { ctrlKey: true, shiftKey: true }, 'open_devtools', 1, true],
            ['d', { ctrlKey: true, shiftKey: true }, 'open_devtools', 2, true],
            ['i', { ctrlKey: true }, 'open_devtools', 2, false],
            ['w', { ctrlKey: true }, 'close_window', 1, true],
            ['W', { ctrlKey: true, shiftKey: true }, 'close_window', 2, true],
            ['w', {}, 'close_window', 2, false],
        ];
        for (const [key, mods, command, count, suppressed] of CASES) {
            const label = `${key} ${JSON.stringify(mods)}`;
            assert.equal(await press(key, mods), suppressed, label);
            assert.equal(await commandCount(command), count, label);
        }
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await h.page('(fake) => fake.errors'), [], 'a failing open_devtools raises nothing');
        assert.equal(await press('x', { ctrlKey: true }), false);
    });

    test('Space pauses, G groups, both regardless of modifiers; presses in fields are left alone', async () => {
        await openStarted(h, { alerts: listAlerts() });
        const paused = () => h.module('(mod) => mod.isPaused');
        const grouped = () => h.page(`() => document.getElementById('group-alerts').checked`);
        assert.equal(await press(' '), true);
        assert.equal(await paused(), true);
        assert.equal(await press(' ', { shiftKey: true }), true);
        assert.equal(await paused(), false);
        for (const [key, mods, expected] of [['g', {}, true], ['G', { shiftKey: true }, false], ['g', { ctrlKey: true }, true]]) {
            assert.equal(await press(key, mods), true);
            assert.equal(await grouped(), expected, `${key} ${JSON.stringify(mods)}`);
            assert.equal(await h.module('(mod) => mod.groupingEnabled'), expected);
        }
        assert.equal(await press('g', {}, '#symbol-search-input'), false);
        assert.equal(await press(' ', {}, '#filter-hod'), false);
        assert.deepEqual([await paused(), await grouped()], [false, true]);

        // Real keys: Space on a focused check box ticks only the box; on the
        // news list it pauses the table; on a focused button it toggles once.
        const { By } = await import('selenium-webdriver');
        await h.page(`() => { document.getElementById('always-on-top').focus(); return true; }`);
        await h.driver.actions().sendKeys(Key.SPACE).perform();
        assert.deepEqual([await paused(), await h.page(`() => document.getElementById('always-on-top').checked`)],
            [false, true]);
        await h.driver.findElement(By.id('news-list')).click();
        await h.driver.actions().sendKeys(Key.SPACE).perform();
        assert.equal(await paused(), true);
        await h.page(`() => { document.getElementById('pause-btn').focus(); return true; }`);
        await h.driver.actions().sendKeys(Key.SPACE).perform();
        assert.equal(await paused(), false);
        assert.equal(await text('pause-btn'), 'Pause');
    });

    test('Escape closes the dossier, then the news modal, then toggles the settings', async () => {
        await openStarted(h);
        await h.page(`() => { document.getElementById('dossier-panel').classList.remove('hidden');
            document.getElementById('news-modal').classList.remove('hidden'); return true; }`);
        const open = () => h.page(`() => ['dossier-panel', 'news-modal', 'settings-modal'].map(
            (id) => !document.getElementById(id).classList.contains('hidden'))`);
        const expected = [[false, true, false], [false, false, false], [false, false, true], [false, false, false]];
        for (const state of expected) {
            await press('Escape');
            await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
            assert.deepEqual(await open(), state);
        }
    });

    // Real presses of Escape with the context menu open, over nothing else or
    // over the dossier: the menu goes, and only the next Escape goes on down
    // the chain. Each state: menu, dossier, news modal, settings open.
    const MENU_ESCAPE_CASES = [
        { over: 'nothing else', open: () => rightPressRow('BBB'),
            states: [[true, false, false, false], [false, false, false, false], [false, false, false, true]] },
        { over: 'the dossier', open: async () => {
            await click(h, '#alert-tbody tr.alert-row-1[data-symbol="AAA"] td.symbol');
            await rightPressRow('CCC');
        }, states: [[true, true, false, false], [false, true, false, false], [false, false, false, false]] },
    ];
    const rightPressRow = (symbol) => rightPress(h, `#alert-tbody tr.alert-row-1[data-symbol="${symbol}"] td.symbol`);
    test('Escape with the context menu open hides the menu and does nothing else', async () => {
        const state = () => h.page(`() => ['context-menu', 'dossier-panel', 'news-modal', 'settings-modal'].map(
            (id) => !document.getElementById(id).classList.contains('hidden'))`);
        for (const c of MENU_ESCAPE_CASES) {
            await openStarted(h, { alerts: listAlerts() });
            await c.open();
            const [opened, ...afterEscapes] = c.states;
            assert.deepEqual(await state(), opened, `over ${c.over}`);
            for (const [i, expected] of afterEscapes.entries()) {
                await h.driver.actions().sendKeys(Key.ESCAPE).perform();
                await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
                assert.deepEqual(await state(), expected, `over ${c.over}, Escape ${i + 1}`);
            }
        }
    });

    test('Enter opens the selected live article once, wherever the focus is', async () => {
        const article = { article_id: 'n1', source: 'benzinga', symbols: ['AAA'], headline: 'Big news', summary: 's',
            url: null, author: null, timestamp: iso(NOW_MS), created_at: null };
        await openStarted(h, { recentNews: [article], overrides: { fetch_article_content: { value: {
            ...article, content: '<p>Body</p>' } } } });
        const modalOpen = () => h.page(`() => !document.getElementById('news-modal').classList.contains('hidden')`);
        assert.equal(await press('Enter'), false);
        assert.equal(await modalOpen(), false, 'nothing selected');

        await click(h, '#news-list [data-article-id="n1"]');
        assert.equal(await h.module('(mod) => mod.newsArticles.length'), 1);
        await h.driver.actions().sendKeys(Key.ENTER).perform();
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.equal(await modalOpen(), true);
        assert.ok((await commandCount('fetch_article_content')) <= 1, 'opened once');
        await press('Escape');
        assert.equal(await modalOpen(), false);

        assert.equal(await press('Enter', {}, '#pause-btn'), false, 'the default action is not suppressed');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.equal(await modalOpen(), true);
    });
});

describe('diagnostics on the real clock', () => {
    test('a blocked script thread is reported', async () => {
        await h.open({ replies: startupReplies(), clock: null });
        await h.waitFor(STARTED, { message: 'start-up to finish' });
        await h.page(`() => { const end = performance.now() + 650; while (performance.now() < end) {} return true; }`);
        await h.waitFor(`(fake) => fake.logs.some((l) => l.level === 'warn' && /^\\[DIAG\\] .*blocked for \\d+ms/.test(l.text))`,
            { message: 'blocked-thread warning', timeoutMs: 2000 });
    });
});
