// The alert table as the user sees it: live alerts at the top and counted, the
// list cap, filters with their storage and the float banner, the time range,
// sorting by every column, grouping, pausing, the symbol list and the page
// diagnostics.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import {
    KINDS, MINUTE, NOW_MS, TIERS, alertRow, click, emitAlerts, emitNumbered, emptyState, iso, logsMatching, nextFrames,
    openStarted, settingsRecord, tableRows,
} from './page-fixtures.mjs';

requireEngine();

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

const text = (id) => h.page('(fake, id) => document.getElementById(id).textContent', id);
const symbolsShown = async () => (await tableRows(h)).map((r) => r.symbol);
const lastSave = () => h.page(`(fake) => { const c = fake.callsOf('update_settings'); return c.length ?
    c[c.length - 1].args.settings : null; }`);

describe('live alerts', () => {
    test('a live alert is drawn at the top, flashes for a second and is counted', async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'OLD1' }), alertRow({ symbol: 'OLD2' })] });
        await emitAlerts(h, [alertRow({ symbol: 'NEW', timestamp: iso(NOW_MS - 3600 * 1000) })]);
        // Drawn in the next frame, at the top whatever the sort says.
        await nextFrames(h);
        const rows = await tableRows(h);
        assert.deepEqual(rows.map((r) => r.symbol), ['NEW', 'OLD1', 'OLD2']);
        assert.match(rows[0].classes, /\bnew-row\b/);
        assert.equal(await h.page(`() => document.querySelectorAll('#alert-tbody tr[data-symbol="NEW"].new-row').length`), 2);
        await nextFrames(h);
        assert.equal(await text('stat-total-count'), '3');
        assert.equal(await text('stat-hod-count'), '3');
        assert.deepEqual(await h.page(`() => Array.from(document.querySelectorAll('#symbol-list .symbol-item'),
            (i) => i.textContent)`), ['NEW1', 'OLD11', 'OLD21']);
        await h.page('(fake) => fake.clock.tick(1000)');
        assert.equal(await h.page(`() => document.querySelectorAll('#alert-tbody .new-row').length`), 0);
    });

    test('live rows are the rows a fresh build makes, during and after the flash', async () => {
        await openStarted(h);
        await emitAlerts(h, [
            alertRow({ symbol: 'Q"&<\'1', price: null, timestamp: '2026-12-15T10:00:00.5Z' }),
            alertRow({ symbol: 'HDL', price: 1.23456, has_breaking_news: true, news_headline: 'Big & "news"' }),
        ]);
        await nextFrames(h);
        const compare = (isNew) => h.module(`(mod) => {
            const box = document.createElement('tbody');
            for (const a of mod.alerts) box.append(mod.createAlertRows(a, ${isNew}));
            const drawn = document.getElementById('alert-tbody').innerHTML.replace(/ data-flash="[0-9]+"/g, '');
            return { drawn, fresh: box.innerHTML };
        }`);
        const during = await compare(true);
        assert.equal(during.drawn, during.fresh);
        assert.equal(await h.page(`() => document.querySelectorAll('#alert-tbody tr').length`), 5);
        await h.page('(fake) => fake.clock.tick(1000)');
        const afterFlash = await compare(false);
        assert.equal(afterFlash.drawn, afterFlash.fresh);
        assert.doesNotMatch(afterFlash.drawn, /data-flash/);
    });

    // Alerts delivered together, as the shell's event batches come: some fail
    // the filters, some carry a headline (three rows), and more arrive than the
    // list holds, so the oldest are trimmed from the list before any is drawn.
    test('a batch of live alerts is drawn in one pass as a fresh build of what the list kept', async () => {
        await openStarted(h, { settings: settingsRecord({ max_alerts: 40, show_lod_break: false }) });
        const timersBefore = await h.page('(fake) => fake.clock.pendingTimers()');
        await h.page(`(fake, base) => { for (let i = 0; i < 50; i++) {
            const low = i % 5 === 0, news = i % 7 === 0;
            fake.emit('new-alert', { ...base, symbol: 'B' + (i % 12), timestamp: new Date(Date.now() + i * 1000).toISOString(),
                alert_type: low ? 'lod_break' : 'hod_break', alert_type_code: low ? 'L' : 'H',
                has_breaking_news: news, news_headline: news ? 'Headline ' + i : null });
        } return true; }`, alertRow());
        await nextFrames(h);
        const compare = (isNew) => h.module(`(mod) => {
            const box = document.createElement('tbody');
            for (const a of mod.alerts.filter(mod.passesFilter)) box.append(mod.createAlertRows(a, ${isNew}));
            const drawn = document.getElementById('alert-tbody').innerHTML.replace(/ data-flash="[0-9]+"/g, '');
            return { drawn, fresh: box.innerHTML, held: mod.alerts.length };
        }`);
        const during = await compare(true);
        assert.equal(during.held, 40);
        assert.equal(during.drawn, during.fresh, 'only the alerts the list kept are drawn, newest first');
        assert.equal(await h.page('(fake) => fake.clock.pendingTimers()') - timersBefore, 1, 'one flash timer for the batch');
        await h.page('(fake) => fake.clock.tick(1000)');
        const afterFlash = await compare(false);
        assert.equal(afterFlash.drawn, afterFlash.fresh);

        // The counts were kept by the difference; a full recount draws the same.
        const sidebar = () => h.page(`() => [document.getElementById('symbol-list').innerHTML,
            ...Array.from(document.querySelectorAll('[id^="stat-"]'), (e) => e.id + '=' + e.textContent)]`);
        const kept = await sidebar();
        await h.module('(mod) => { mod.updateSymbolCounts(); mod.renderSymbolList(); mod.updateStats(); return true; }');
        assert.deepEqual(kept, await sidebar());
        assert.equal(await text('stat-total-count'), '40');
        assert.equal(await text('stat-lod-count'), '8');
    });

    test('a burst bigger than the table draws the newest 600 rows and the right counts', async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'OLD' })] });
        await emitNumbered(h, alertRow(), 2000);
        await nextFrames(h);
        const state = await h.module(`(mod) => {
            const box = document.createElement('tbody');
            for (const a of mod.alerts.slice(0, 300)) box.append(mod.createAlertRows(a, true));
            const body = document.getElementById('alert-tbody');
            return { rows: body.rows.length, same: body.innerHTML.replace(/ data-flash="[0-9]+"/g, '') === box.innerHTML,
                held: mod.alerts.length, symbols: document.querySelectorAll('#symbol-list .symbol-item').length };
        }`);
        assert.deepEqual(state, { rows: 600, same: true, held: 1000, symbols: 1000 });
        assert.equal(await text('stat-total-count'), '1000');

        // The next batch pushes the oldest rows out of the full table, the
        // last alert left there possibly cut short of its later rows.
        await h.page(`(fake, base) => { for (let i = 0; i < 7; i++) {
            fake.emit('new-alert', { ...base, symbol: 'NEXT' + i, has_breaking_news: i % 2 === 0,
                news_headline: i % 2 === 0 ? 'Headline ' + i : null });
        } return true; }`, alertRow());
        await nextFrames(h);
        const trimmed = await h.module(`(mod) => {
            const box = document.createElement('tbody');
            for (const a of mod.alerts.slice(0, 300)) box.append(mod.createAlertRows(a, true));
            const fresh = Array.from(box.rows).slice(0, 600).map((row) => row.outerHTML).join('');
            const body = document.getElementById('alert-tbody');
            return { rows: body.rows.length, same: body.innerHTML.replace(/ data-flash="[0-9]+"/g, '') === fresh };
        }`);
        assert.deepEqual(trimmed, { rows: 600, same: true });
    });

    test('a live alert that fails the filters is counted but not drawn', async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'OLD' })],
            settings: settingsRecord({ show_lod_break: false }) });
        await emitAlerts(h, [alertRow({ symbol: 'LOW', alert_type: 'lod_break', alert_type_code: 'L' })]);
        await nextFrames(h);
        assert.deepEqual(await symbolsShown(), ['OLD']);
        assert.equal(await text('stat-lod-count'), '1');
        assert.equal(await text('stat-total-count'), '2');
    });

    test('a live alert replaces the empty state', async () => {
        await openStarted(h);
        assert.equal(await emptyState(h), 'No alerts yetWaiting for alerts...');
        await emitAlerts(h, [alertRow({ symbol: 'FIRST' })]);
        await nextFrames(h);
        assert.equal(await emptyState(h), null);
        assert.deepEqual(await symbolsShown(), ['FIRST']);
    });

    const CAP_CASES = [
        { name: 'max_alerts 3', settings: settingsRecord({ max_alerts: 3 }), cap: 3 },
        { name: 'max_alerts 0', settings: settingsRecord({ max_alerts: 0 }), cap: 1000 },
        { name: 'max_alerts absent', settings: (() => { const s = settingsRecord(); delete s.max_alerts; return s; })(),
            cap: 1000 },
        { name: 'no settings copy', overrides: { get_settings: { error: 'no settings' } }, cap: 1000 },
    ];
    for (const c of CAP_CASES) {
        test(`the list cap with ${c.name}`, async () => {
            await openStarted(h, { settings: c.settings, overrides: c.overrides });
            await emitNumbered(h, alertRow(), c.cap + 1);
            const held = await h.module('(mod) => [mod.alerts.length, mod.alerts[0].symbol, mod.alerts.at(-1).symbol]');
            assert.deepEqual(held, [c.cap, `S${c.cap}`, 'S1']);
        });
    }

    test('the live path keeps the table body at 600 rows; a full redraw draws 200 alerts', async () => {
        await openStarted(h);
        await emitNumbered(h, alertRow(), 350);
        await nextFrames(h);
        assert.equal(await h.page(`() => document.getElementById('alert-tbody').rows.length`), 600);
        await click(h, 'th[data-sort="symbol"]');
        assert.equal((await tableRows(h)).length, 200);
        await nextFrames(h);
        assert.equal(await text('stat-total-count'), '350');
    });
});

describe('filters', () => {
    const oneOfEach = () => [
        ...KINDS.map(([type, code]) => alertRow({ symbol: type.toUpperCase(), alert_type: type, alert_type_code: code })),
        ...TIERS.map(([tier]) => alertRow({ symbol: `TIER${tier}`, tier_display: tier, alert_type: 'other_kind' })),
    ];

    test('each kind and tier pill hides its alerts and stores its show key', async () => {
        await openStarted(h, { alerts: oneOfEach() });
        const cases = [...KINDS.map(([type, , id, key]) => ({ id, key, hides: [type.toUpperCase()] })),
            ...TIERS.map(([tier, id, key]) => ({ id, key, hides: [`TIER${tier}`] }))];
        // Tier A covers every kind alert too.
        cases.find((c) => c.id === 'filter-tier-a').hides.push(...KINDS.map(([type]) => type.toUpperCase()));
        for (const c of cases) {
            await click(h, `#${c.id} + .pill`);
            const shown = await symbolsShown();
            for (const symbol of c.hides) {
                assert.ok(!shown.includes(symbol), `${c.id} hides ${symbol}`);
            }
            assert.equal(shown.length, 14 - c.hides.length, c.id);
            const saved = await lastSave();
            assert.equal(saved[c.key], false, c.key);
            assert.equal(saved.min_tier, 'C', 'the rest of the record travels unchanged');
            await click(h, `#${c.id} + .pill`);
            assert.equal((await lastSave())[c.key], true);
        }
    });

    test('Clear shows the empty state; All shows every kind and tier and stores all fourteen keys', async () => {
        await openStarted(h, { alerts: oneOfEach(), settings: settingsRecord({ max_float_filter: 10000000 }) });
        await click(h, '#filters-clear-btn');
        assert.equal(await emptyState(h), 'No alerts yetWaiting for alerts...');
        const cleared = await lastSave();
        for (const [, , , key] of KINDS) {
            assert.equal(cleared[key], false, key);
        }
        assert.equal(cleared.max_float_filter, 0);
        await click(h, '#filters-all-btn');
        assert.equal((await symbolsShown()).length, 14);
        const saved = await lastSave();
        for (const key of [...KINDS.map((k) => k[3]), ...TIERS.map((t) => t[2])]) {
            assert.equal(saved[key], true, key);
        }
        assert.equal(await h.page(`() => document.getElementById('filter-float-off').checked`), true);
        assert.equal(await h.module('(mod) => mod.currentSettings.show_hod_break'), true);
    });

    test('a failed filter save is logged and the filters stay', async () => {
        await openStarted(h, { alerts: oneOfEach(), overrides: { update_settings: { error: 'disk full' } } });
        await click(h, '#filter-hod + .pill');
        await h.page('(fake) => fake.settleMicrotasks().then(() => true)');
        assert.deepEqual(await logsMatching(h, /Failed to save filter/), ['Failed to save filter settings: disk full']);
        assert.equal(await h.module('(mod) => [mod.filters.hod_break, mod.currentSettings.show_hod_break]') + '',
            'false,true');
    });

    test('the float radios, the banner and its buttons', async () => {
        await openStarted(h, { alerts: [
            alertRow({ symbol: 'BIG', float_shares: 12000000 }),
            alertRow({ symbol: 'NOFLOAT', float_shares: null, float_display: null }),
            alertRow({ symbol: 'SMALL', float_shares: 9000000 }),
            alertRow({ symbol: 'HUGE', float_shares: 60000000 }),
        ] });
        const banner = () => h.page(`() => { const b = document.getElementById('active-filter-banner');
            return b.classList.contains('hidden') ? null : document.getElementById('filter-banner-text').textContent; }`);
        assert.equal(await banner(), null);

        await click(h, '#filter-float-10m + .pill');
        assert.deepEqual(await symbolsShown(), ['NOFLOAT', 'SMALL']);
        assert.equal(await banner(), 'Float \u226410M \u2014 2 alerts hidden');
        assert.equal((await lastSave()).max_float_filter, 10000000);

        await click(h, '#filter-float-50m + .pill');
        assert.equal(await banner(), 'Float \u226450M \u2014 1 alert hidden');

        const saves = await h.page(`(fake) => fake.callsOf('update_settings').length`);
        await click(h, '#filter-banner-dismiss');
        assert.equal(await banner(), null);
        assert.equal(await h.page(`(fake) => fake.callsOf('update_settings').length`), saves);
        await click(h, 'th[data-sort="price"]');
        assert.equal(await banner(), null, 'a dismissed banner stays hidden on redraw');

        await click(h, '#filter-float-10m + .pill');
        assert.equal(await banner(), 'Float \u226410M \u2014 2 alerts hidden');
        await click(h, '#filter-banner-clear');
        assert.equal(await banner(), null);
        assert.equal(await h.page(`() => document.getElementById('filter-float-off').checked`), true);
        assert.equal((await lastSave()).max_float_filter, 0);
        assert.equal((await symbolsShown()).length, 4);
    });

    test('the time range shows 4-minute-old alerts and hides 6-minute-old ones at 5m', async () => {
        await openStarted(h, { alerts: [
            alertRow({ symbol: 'FOUR', timestamp: iso(NOW_MS - 4 * MINUTE) }),
            alertRow({ symbol: 'SIX', timestamp: iso(NOW_MS - 6 * MINUTE) }),
            alertRow({ symbol: 'HOUR', timestamp: iso(NOW_MS - 59 * MINUTE) }),
        ] });
        const cases = [['5', ['FOUR']], ['15', ['FOUR', 'SIX']], ['60', ['FOUR', 'SIX', 'HOUR']],
            ['0', ['FOUR', 'SIX', 'HOUR']]];
        for (const [range, expected] of cases) {
            await click(h, `.time-btn[data-range="${range}"]`);
            assert.deepEqual(await symbolsShown(), expected, `range ${range}`);
            assert.deepEqual(await h.page(`() => Array.from(document.querySelectorAll('.time-btn.active'),
                (b) => b.dataset.range)`), [range]);
        }
    });
});

describe('sorting', () => {
    const day = 24 * 60 * MINUTE;
    // Listed newest first; each column orders them differently.
    const ALERTS = [
        alertRow({ symbol: 'BETA', timestamp: iso(NOW_MS - 1 * MINUTE), alert_type: 'squeeze', price: 5,
            volume_ratio: 1.5, float_shares: null, reverse_split_date: null, tier_display: 'B' }),
        alertRow({ symbol: 'ALPHA', timestamp: iso(NOW_MS - 3 * MINUTE), alert_type: 'hod_break', price: 50,
            volume_ratio: 9, float_shares: 3000000, reverse_split_date: iso(NOW_MS - 10 * day), tier_display: 'C' }),
        alertRow({ symbol: 'GAMMA', timestamp: iso(NOW_MS - 2 * MINUTE), alert_type: 'lod_break', price: 0.5,
            volume_ratio: 4, float_shares: 90000000, reverse_split_date: iso(NOW_MS - 100 * day), tier_display: 'A' }),
    ];
    const CASES = [
        ['time', ['BETA', 'GAMMA', 'ALPHA']],
        ['type', ['BETA', 'GAMMA', 'ALPHA']],
        ['symbol', ['GAMMA', 'BETA', 'ALPHA']],
        ['price', ['ALPHA', 'BETA', 'GAMMA']],
        ['volume', ['ALPHA', 'GAMMA', 'BETA']],
        ['float', ['GAMMA', 'ALPHA', 'BETA']],
        ['split', ['ALPHA', 'GAMMA', 'BETA']],
        ['tier', ['ALPHA', 'BETA', 'GAMMA']],
    ];
    const heads = () => h.page(`() => Array.from(document.querySelectorAll('th.sortable.sorted'),
        (th) => th.dataset.sort + (th.classList.contains('desc') ? ' desc' : ''))`);

    test('each column, descending on the first click and ascending on the second', async () => {
        await openStarted(h, { alerts: ALERTS });
        assert.deepEqual(await heads(), ['time desc']);
        assert.deepEqual(await symbolsShown(), ['BETA', 'GAMMA', 'ALPHA']);
        for (const [column, descending] of CASES) {
            if (column === 'time') {
                await click(h, 'th[data-sort="price"]');
            }
            await click(h, `th[data-sort="${column}"]`);
            assert.deepEqual(await symbolsShown(), descending, `${column} descending`);
            assert.deepEqual(await heads(), [`${column} desc`]);
            await click(h, `th[data-sort="${column}"]`);
            assert.deepEqual(await symbolsShown(), [...descending].reverse(), `${column} ascending`);
            assert.deepEqual(await heads(), [column]);
        }
    });

    test('equal keys keep the list order in both directions', async () => {
        await openStarted(h, { alerts: ['ONE', 'TWO', 'THREE'].map((symbol) => alertRow({ symbol, price: 7 })) });
        await click(h, 'th[data-sort="price"]');
        assert.deepEqual(await symbolsShown(), ['ONE', 'TWO', 'THREE']);
        await click(h, 'th[data-sort="price"]');
        assert.deepEqual(await symbolsShown(), ['ONE', 'TWO', 'THREE']);
    });
});

describe('grouping', () => {
    const ALERTS = [
        alertRow({ symbol: 'GRP' }), alertRow({ symbol: 'SOLO', alert_type: 'squeeze' }),
        alertRow({ symbol: 'GRP' }), alertRow({ symbol: 'GRP', alert_type: 'lod_break' }), alertRow({ symbol: 'GRP' }),
    ];
    const groupView = () => h.page(`() => Array.from(document.querySelectorAll('#alert-tbody tr'), (tr) => {
        const icon = tr.querySelector('.group-expand-icon');
        return [tr.dataset.symbol, tr.className.split(' ').filter((c) => /grouped|group-child|alert-row/.test(c)).join(' '),
            icon ? icon.textContent + (tr.querySelector('.group-count')?.textContent ?? '') : ''];
    }).filter((r) => !/alert-row-2/.test(r[1]))`);

    test('three alerts of one symbol and kind make one group that expands and folds', async () => {
        await openStarted(h, { alerts: ALERTS });
        await click(h, '#group-alerts');
        assert.deepEqual(await groupView(), [
            ['GRP', 'alert-row-1 grouped', '\u25b83'],
            ['SOLO', 'alert-row-1', ''],
            ['GRP', 'alert-row-1', ''],
        ]);
        await click(h, '#alert-tbody .group-expand-icon');
        assert.deepEqual(await groupView(), [
            ['GRP', 'alert-row-1 grouped', '\u25be3'],
            ['GRP', 'alert-row-1 group-child', ''],
            ['GRP', 'alert-row-1 group-child', ''],
            ['SOLO', 'alert-row-1', ''],
            ['GRP', 'alert-row-1', ''],
        ]);
        assert.equal(await h.page(`() => document.querySelector('.group-child').dataset.groupKey`), 'GRP:hod_break');
        // The icon's click goes no further: no dossier, no document click.
        assert.deepEqual(await h.page(`(fake) => fake.calls.filter((c) => c.command.startsWith('fetch_symbol'))`), []);
        assert.deepEqual(await logsMatching(h, /document click/), ['[DIAG] document click: INPUT#group-alerts.']);

        // A live alert in the grouped view arrives by the next frame, without a flash.
        await emitAlerts(h, [alertRow({ symbol: 'GRP' })]);
        await nextFrames(h);
        assert.deepEqual((await groupView())[0], ['GRP', 'alert-row-1 grouped', '\u25be4']);
        assert.equal(await h.page(`() => document.querySelectorAll('#alert-tbody .new-row').length`), 0);

        await click(h, '#alert-tbody .group-expand-icon');
        assert.equal((await groupView()).length, 3);
        await click(h, '#group-alerts');
        assert.equal((await groupView()).length, 6);
        await click(h, '#group-alerts');
        assert.equal((await groupView()).length, 3, 'a folded group stays folded');
    });
});

describe('pause', () => {
    test('held-back alerts are neither drawn nor counted; resume shows them on top without a flash', async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'OLD1', timestamp: iso(NOW_MS - 10 * MINUTE) }),
            alertRow({ symbol: 'OLD2', timestamp: iso(NOW_MS - 20 * MINUTE) })], settings: settingsRecord({ max_alerts: 3 }) });
        await click(h, '#pause-btn');
        assert.deepEqual(await h.page(`() => { const b = document.getElementById('pause-btn');
            return [b.textContent, b.classList.contains('paused')]; }`), ['Resume (0)', true]);
        await emitAlerts(h, [alertRow({ symbol: 'HELD1', timestamp: iso(NOW_MS - MINUTE) })]);
        assert.equal(await text('pause-btn'), 'Resume (1)');
        await emitAlerts(h, [alertRow({ symbol: 'HELD2', timestamp: iso(NOW_MS) })]);
        await nextFrames(h);
        assert.equal(await text('pause-btn'), 'Resume (2)');
        assert.deepEqual(await symbolsShown(), ['OLD1', 'OLD2']);
        assert.equal(await text('stat-total-count'), '2');

        await click(h, '#pause-btn');
        assert.deepEqual(await h.page(`() => { const b = document.getElementById('pause-btn');
            return [b.textContent, b.classList.contains('paused')]; }`), ['Pause', false]);
        assert.deepEqual(await symbolsShown(), ['HELD2', 'HELD1', 'OLD1'], 'cut to the cap of 3');
        assert.equal(await text('stat-total-count'), '3');
        assert.equal(await h.page(`() => document.querySelectorAll('#alert-tbody .new-row').length`), 0);
    });
});

describe('symbol list', () => {
    test('symbols in character-code order, narrowed by the search text', async () => {
        await openStarted(h, { alerts: ['bcd', 'ABC', 'XYZ', 'ABC', 'Abd'].map((symbol) => alertRow({ symbol })) });
        const items = () => h.page(`() => Array.from(document.querySelectorAll('#symbol-list .symbol-item'),
            (i) => i.querySelector('.symbol-name').textContent + ':' + i.querySelector('.symbol-count').textContent)`);
        assert.deepEqual(await items(), ['ABC:2', 'Abd:1', 'XYZ:1', 'bcd:1']);
        const { By } = await import('selenium-webdriver');
        const field = await h.driver.findElement(By.id('symbol-search-input'));
        await field.sendKeys('b');
        assert.deepEqual(await items(), ['ABC:2', 'Abd:1', 'bcd:1']);
        await field.sendKeys('D');
        assert.deepEqual(await items(), ['Abd:1']);
    });
});

describe('diagnostics', () => {
    test('a rate line every 10 s while events come', async () => {
        await openStarted(h, { alerts: [alertRow()] });
        await h.tick(10000);
        await emitAlerts(h, [alertRow(), alertRow(), alertRow()]);
        await h.tick(20000);
        assert.deepEqual(await logsMatching(h, /events in/),
            ['[DIAG] 3 events in 10.0s (0.3/s) | alerts: 4 | DOM rows: 8']);
    });
});
