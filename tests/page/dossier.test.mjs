// The symbol dossier: its command order, profile and paged histories, the
// candle chart (spied on at the chart library), its 5-second refresh on the
// fake clock, the hover preview, the Escape chain across the overlays, and a
// screenshot of an open dossier with its chart.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { Button, By, Origin } from 'selenium-webdriver';
import { PageHarness, WINDOW, requireEngine } from './harness.mjs';
import { NEXT_FRAMES, alertRow, openStarted } from './page-setup.mjs';

requireEngine();

const NOW = Date.parse('2025-01-15T15:00:00Z');
// New York in January: UTC-5, so chart times are shifted by -18000 s.
const OFFSET = -5 * 3600;

// The harness runs the engine under the C locale, whose tag Intl refuses.
const LOCALE = 'en-US';

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

function profile(overrides = {}) {
    return {
        company_name: 'Abcd Therapeutics <Inc>', sector: 'Healthcare', industry: null, country: 'US', is_etf: false,
        float_shares: 12345678, shares_outstanding: 1500, market_cap: 0, shortable_shares: 999,
        last_reverse_split: '2024-03-05T15:00:00Z', last_reverse_split_ratio: 10, total_alerts: 12345,
        total_news: 7, first_alert: null, last_alert: '2025-01-15T14:00:00Z', ...overrides,
    };
}

function alertsPage(page, pages, n = 2) {
    return {
        page, pages, total: 120,
        alerts: Array.from({ length: n }, (_, i) => ({
            timestamp: '2025-01-15T14:00:00Z', alert_type: i % 2 ? 'squeeze' : 'lod_break', price: 3.456,
            percent_move: i % 2 ? -2.25 : 0, quality_tier: 'A', id: `${page}-${i}`,
        })),
    };
}

function newsPage(page, pages) {
    return {
        page, pages, total: 3,
        articles: [
            { article_id: 'd1', timestamp: '2025-01-15T14:00:00Z', source: 'Benzinga', headline: 'First <b>news</b>' },
            { article_id: 'd2', timestamp: '2025-01-15T13:00:00Z', source: '', headline: 'Second' },
        ],
    };
}

// Bars newest first, one a minute, ending at 14:59 UTC.
function bars(n = 6) {
    return Array.from({ length: n }, (_, i) => {
        const ts = new Date(Date.parse('2025-01-15T14:59:00Z') - i * 60000).toISOString();
        const open = 10 + i;
        return { ts, open, high: open + 1, low: open - 1, close: i % 2 ? open - 0.5 : open + 0.5, volume: 1000 * (i + 1) };
    });
}

const SPY = `() => {
    const real = window.__realCharts || window.LightweightCharts;
    window.__realCharts = real;
    window.__charts = [];
    const summary = (args) => args.map((a) => Array.isArray(a) && a.length > 3
        ? { length: a.length, first: a[0], last: a[a.length - 1] } : a);
    const wrap = (target, log, name) => new Proxy(target, {
        get(t, prop) {
            const value = t[prop];
            if (typeof value !== 'function') return value;
            return (...args) => {
                log.push([name + '.' + String(prop), JSON.parse(JSON.stringify(summary(args)) ?? 'null')]);
                const result = value.apply(t, args);
                return result && typeof result === 'object' && ['addCandlestickSeries', 'addHistogramSeries', 'timeScale', 'priceScale'].includes(prop)
                    ? wrap(result, log, prop === 'addCandlestickSeries' ? 'candles' : prop === 'addHistogramSeries' ? 'volume' : prop)
                    : result;
            };
        },
    });
    window.LightweightCharts = { ...real, createChart(el, options) {
        const log = [];
        window.__charts.push({ container: el.id, options: JSON.parse(JSON.stringify(options)), log });
        return wrap(real.createChart(el, options), log, 'chart');
    } };
    return true;
}`;

const charts = () => h.page(`() => window.__charts`);
const calls = (command) => h.page(`(fake, command) => fake.callsOf(command).map((c) => [c.args, c.status])`, command);
const text = (id) => h.page(`(fake, id) => document.getElementById(id).textContent`, id);
const shown = (id) => h.page(`(fake, id) => getComputedStyle(document.getElementById(id)).display !== 'none'`, id);
const resolve = (command, value) => h.page(`async (fake, command, value) => {
    const ok = fake.resolveNext(command, value);
    await fake.settleMicrotasks();
    return ok;
}`, command, value);
const settle = () => h.page(`async (fake) => { await fake.settleMicrotasks(); await fake.settleMicrotasks(); return true; }`);

async function openFromRow(row) {
    await h.page(`(fake, row) => fake.emit('new-alert', row)`, row);
    await h.page(NEXT_FRAMES);
    await h.page(`() => document.querySelector('#alert-tbody tr[data-symbol] td.symbol').click()`);
}

async function answerDossier(candles = bars()) {
    assert.ok(await resolve('fetch_symbol_profile', profile()));
    assert.ok(await resolve('fetch_symbol_alerts', alertsPage(1, 3)));
    assert.ok(await resolve('fetch_symbol_news', newsPage(1, 1)));
    assert.ok(await resolve('fetch_candles', candles));
    await settle();
}

describe('dossier', () => {
    before(async () => {
        await openStarted(h, { clock: { now: NOW } });
        await h.page(SPY);
    });

    test('opening from a row: commands one after another, then profile, histories and chart', async () => {
        await openFromRow(alertRow({ symbol: 'abcd', timestamp: '2025-01-15T09:56:40-05:00', price: 10.75 }));
        assert.equal(await text('dossier-symbol-title'), 'ABCD');
        assert.equal(await text('dossier-loading'), 'Loading...');
        assert.equal(await shown('dossier-content'), false);
        assert.equal(await h.page(`() => document.getElementById('dossier-panel').classList.contains('hidden')`), false);
        const order = async () => (await h.page(`(fake) => fake.calls.filter((c) => c.command.startsWith('fetch_symbol') || c.command === 'fetch_candles').map((c) => c.command)`));
        assert.deepEqual(await order(), ['fetch_symbol_profile']);
        await resolve('fetch_symbol_profile', profile());
        assert.deepEqual(await order(), ['fetch_symbol_profile', 'fetch_symbol_alerts']);
        await resolve('fetch_symbol_alerts', alertsPage(1, 3));
        assert.deepEqual(await order(), ['fetch_symbol_profile', 'fetch_symbol_alerts', 'fetch_symbol_news']);
        await resolve('fetch_symbol_news', newsPage(1, 1));
        assert.equal(await shown('dossier-content'), true);
        assert.equal(await shown('dossier-loading'), false);
        assert.equal(await text('dossier-chart-status'), 'Loading...');
        assert.deepEqual((await calls('fetch_symbol_alerts'))[0][0], { symbol: 'ABCD', page: 1, perPage: 50 });
        assert.deepEqual((await calls('fetch_symbol_news'))[0][0], { symbol: 'ABCD', page: 1, perPage: 50 });
        assert.deepEqual((await calls('fetch_candles'))[0][0], { symbol: 'ABCD', timeframe: '5s', limit: 1000 });

        // Grouped by the engine's default locale, which the test environment may leave without separators.
        const TOTAL_ALERTS = await h.page(`() => (12345).toLocaleString()`);
        assert.match(TOTAL_ALERTS, /^12.?345$/);
        const profileItems = await h.page(`() => Array.from(document.querySelectorAll('#dossier-profile .dossier-profile-item'),
            (i) => [i.className, i.querySelector('.label').textContent, i.querySelector('.value').textContent])`);
        assert.deepEqual(profileItems, [
            ['dossier-profile-item full-width', 'Company', 'Abcd Therapeutics <Inc>'],
            ['dossier-profile-item', 'Sector', 'Healthcare'], ['dossier-profile-item', 'Industry', '-'],
            ['dossier-profile-item', 'Country', 'US'], ['dossier-profile-item', 'ETF', 'No'],
            ['dossier-profile-item', 'Float', '12.35M'], ['dossier-profile-item', 'Shares Out', '1.5K'],
            ['dossier-profile-item', 'Market Cap', '-'], ['dossier-profile-item', 'Shortable', '999'],
            ['dossier-profile-item', 'R/S', '2024-03-05 10:00:00 (10:1)'], ['dossier-profile-item', 'Total Alerts', TOTAL_ALERTS],
            ['dossier-profile-item', 'Total News', '7'], ['dossier-profile-item', 'First Alert', '-'],
            ['dossier-profile-item', 'Last Alert', '2025-01-15 09:00:00'],
        ]);
        const alertItems = await h.page(`() => Array.from(document.querySelectorAll('#dossier-alerts .dossier-alert-item'),
            (i) => Array.from(i.children, (c) => [c.className, c.textContent]))`);
        assert.deepEqual(alertItems[0], [['dossier-alert-time', '2025-01-15 09:00:00'], ['type-badge type-lod', 'LOD Break'],
            ['dossier-alert-price', '$3.46 +0.0%'], ['tier-badge tier-a', 'A']]);
        assert.deepEqual(alertItems[1][2], ['dossier-alert-price', '$3.46 -2.3%']);
        assert.equal(await h.page(`() => document.querySelector('#dossier-alerts .dossier-alert-item:nth-child(2) .move').className`), 'move negative');
        assert.deepEqual([await text('dossier-alert-count'), await shown('dossier-load-more-alerts'),
            await text('dossier-news-count'), await shown('dossier-load-more-news')], ['(120)', true, '(3)', false]);
        const newsItems = await h.page(`() => Array.from(document.querySelectorAll('#dossier-news .dossier-news-item'), (i) => [i.dataset.articleId,
            i.querySelector('.news-source-badge').className, i.querySelector('.news-source-badge').textContent,
            i.querySelector('.dossier-news-headline').textContent])`);
        assert.deepEqual(newsItems, [['d1', 'news-source-badge bz', 'Benzinga', 'First <b>news</b>'], ['d2', 'news-source-badge', '', 'Second']]);

        await resolve('fetch_candles', bars());
        await settle();
        assert.equal(await text('dossier-chart-status'), '6 bars \u00b7 5s');
        const [chart] = await charts();
        assert.equal(chart.container, 'dossier-chart');
        assert.deepEqual(chart.options, {
            autoSize: true,
            localization: { locale: LOCALE },
            layout: { background: { color: '#131722' }, textColor: '#9B9EA3', attributionLogo: false },
            grid: { vertLines: { color: '#1E222D' }, horzLines: { color: '#1E222D' } },
            crosshair: { mode: 0 }, rightPriceScale: { borderColor: '#2B2B43' },
            timeScale: { borderColor: '#2B2B43', timeVisible: true, secondsVisible: true },
        });
        const log = Object.fromEntries(chart.log.map(([name, args]) => [name, args]));
        assert.deepEqual(log['chart.addCandlestickSeries'], [{ upColor: '#26a69a', borderUpColor: '#26a69a', wickUpColor: '#26a69a',
            downColor: '#ef5350', borderDownColor: '#ef5350', wickDownColor: '#ef5350' }]);
        assert.deepEqual(log['chart.addHistogramSeries'], [{ color: '#26a69a', priceFormat: { type: 'volume' }, priceScaleId: '' }]);
        assert.deepEqual(chart.log.find(([n]) => n === 'chart.priceScale')[1], ['']);
        assert.deepEqual(log['priceScale.applyOptions'], [{ scaleMargins: { top: 0.8, bottom: 0 } }]);
        const oldest = Date.parse('2025-01-15T14:54:00Z') / 1000 + OFFSET;
        assert.deepEqual(log['candles.setData'], [{ length: 6, first: { time: oldest, open: 15, high: 16, low: 14, close: 14.5 },
            last: { time: oldest + 300, open: 10, high: 11, low: 9, close: 10.5 } }]);
        assert.deepEqual(log['volume.setData'], [{ length: 6,
            first: { time: oldest, value: 6000, color: 'rgba(239, 83, 80, 0.4)' },
            last: { time: oldest + 300, value: 1000, color: 'rgba(38, 166, 154, 0.4)' } }]);
        assert.ok(chart.log.some(([n]) => n === 'timeScale.fitContent'));
        // 09:56:40 lies 40 s after the 14:56 bar and 20 s before 14:57: the later one is nearer.
        assert.deepEqual(log['candles.setMarkers'], [[{ time: oldest + 180, position: 'aboveBar', color: '#ff9800',
            shape: 'arrowDown', text: 'ALERT' }]]);
        assert.deepEqual(log['candles.createPriceLine'], [{ price: 10.75, color: '#ff9800', lineWidth: 1, lineStyle: 2,
            axisLabelVisible: true, title: 'Alert' }]);
    });

    test('refresh every 5000 ms keeps the zoom, survives failures and ends with the dossier', async () => {
        const range = await h.page(`() => { window.__charts[0].log.length = 0; return true; }`);
        assert.ok(range);
        await h.page(`(fake) => fake.clock.tick(4999)`);
        assert.equal((await calls('fetch_candles')).length, 1);
        await h.page(`(fake) => fake.clock.tick(1)`);
        const refreshes = await calls('fetch_candles');
        assert.equal(refreshes.length, 2);
        assert.deepEqual(refreshes[1][0], { symbol: 'ABCD', timeframe: '5s', limit: 1000 });
        await resolve('fetch_candles', bars(7));
        await settle();
        const [chart, more] = await charts();
        assert.equal(more, undefined, 'no new chart for a refresh');
        const names = chart.log.map(([n]) => n);
        assert.deepEqual(names, ['chart.timeScale', 'timeScale.getVisibleLogicalRange', 'candles.setData', 'volume.setData',
            'chart.timeScale', 'timeScale.setVisibleLogicalRange', 'candles.setMarkers']);
        assert.equal(await text('dossier-chart-status'), '7 bars \u00b7 5s');

        await h.page(`(fake) => fake.clock.tick(5000)`);
        await h.page(`async (fake) => { fake.rejectNext('fetch_candles', 'HTTP request failed: timeout'); await fake.settleMicrotasks(); return true; }`);
        assert.equal(await text('dossier-chart-status'), '7 bars \u00b7 5s', 'a failing refresh changes nothing');
        await h.page(`(fake) => fake.clock.tick(5000)`);
        await resolve('fetch_candles', []);
        assert.equal(await text('dossier-chart-status'), '7 bars \u00b7 5s', 'an empty refresh changes nothing');
        assert.equal(await h.page(`(fake) => fake.logs.filter((l) => l.text.startsWith('Failed to load chart')).length`), 0);

        await h.page(`() => document.getElementById('dossier-close').click()`);
        const closed = await h.module(`(mod) => [mod.dossierSymbol, mod.chartInstance, mod.chartRefreshInterval, mod.chartAlertTimestamp,
            mod.chartAlertPrice, mod.dom.dossierPanel.classList.contains('hidden')]`);
        assert.deepEqual(closed, [null, null, null, null, null, true]);
        assert.ok((await charts())[0].log.some(([n]) => n === 'chart.remove'));
        const before = (await calls('fetch_candles')).length;
        const started = Date.now();
        await h.page(`(fake) => fake.clock.tick(6000)`);
        assert.equal((await calls('fetch_candles')).length, before, 'no refresh after closing');
    });

    test('timeframes, an empty reply, the lookup field and a zero price', async () => {
        await h.page(SPY);
        await h.page(`() => { const f = document.getElementById('dossier-search-input'); f.focus(); f.value = '  xyz '; 
            f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true })); return true; }`);
        const field = await h.page(`() => [document.getElementById('dossier-search-input').value, document.activeElement.id]`);
        assert.deepEqual(field, ['', '']);
        assert.equal(await text('dossier-symbol-title'), 'XYZ');
        await answerDossier();
        let [chart] = await charts();
        assert.equal(chart.log.filter(([n]) => n === 'candles.setMarkers' || n === 'candles.createPriceLine').length, 0,
            'no marker and no line without an alert');

        const cases = [['D', false, false], ['1m', true, false], ['5s', true, true]];
        for (const [tf, timeVisible, secondsVisible] of cases) {
            await h.page(`(fake, tf) => document.querySelector('.chart-tf-btn[data-tf="' + tf + '"]').click()`, tf);
            assert.deepEqual((await calls('fetch_candles')).at(-1)[0], { symbol: 'XYZ', timeframe: tf, limit: 1000 });
            await resolve('fetch_candles', bars());
            await settle();
            chart = (await charts()).at(-1);
            assert.deepEqual([chart.options.timeScale.timeVisible, chart.options.timeScale.secondsVisible], [timeVisible, secondsVisible], tf);
            assert.deepEqual(await h.page(`() => Array.from(document.querySelectorAll('.chart-tf-btn.active'), (b) => b.dataset.tf)`), [tf]);
        }
        await h.page(`() => document.querySelector('.chart-tf-btn[data-tf="1m"]').click()`);
        await resolve('fetch_candles', []);
        await settle();
        assert.equal(await text('dossier-chart-status'), 'No bar data available');
        chart = (await charts()).at(-1);
        assert.equal(chart.log.filter(([n]) => n.endsWith('setData')).length, 0, 'an empty chart');
        assert.equal(await h.module(`(mod) => mod.chartRefreshInterval`), null, 'no refreshing');
        await h.page(`() => document.getElementById('dossier-close').click()`);
        assert.equal(await h.module(`(mod) => mod.chartTimeframe`), '1m', 'the timeframe outlives the dossier');

        // A zero alert price draws the marker but no price line; the menu item opens with the row's alert.
        await h.page(SPY);
        await h.module(`(mod, fake, row) => { fake.emit('new-alert', row); return true; }`,
            alertRow({ symbol: 'ZERO', timestamp: '2025-01-15T09:54:00-05:00', price: 0 }));
        await h.page(NEXT_FRAMES);
        await h.page(`() => { const cell = document.querySelector('#alert-tbody tr[data-symbol="ZERO"] td.symbol');
            const box = cell.getBoundingClientRect();
            cell.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 2, clientY: box.top + 2 }));
            document.getElementById('ctx-symbol-details').click(); return true; }`);
        assert.equal(await h.page(`() => document.getElementById('context-menu').classList.contains('hidden')`), true);
        await answerDossier();
        chart = (await charts()).at(-1);
        assert.equal(chart.log.filter(([n]) => n === 'candles.setMarkers').length, 1);
        assert.deepEqual(chart.log.find(([n]) => n === 'candles.setMarkers')[1][0][0].time,
            Date.parse('2025-01-15T14:54:00Z') / 1000 + OFFSET, 'the oldest bar is the nearest');
        assert.equal(chart.log.filter(([n]) => n === 'candles.createPriceLine').length, 0);
        await h.page(`() => document.getElementById('dossier-close').click()`);
    });

    test('paging appends; a failed load more keeps the list', async () => {
        await h.module(`(mod) => { mod.openSymbolDossier('PAGE'); return true; }`);
        await answerDossier();
        const count = () => h.page(`() => document.querySelectorAll('#dossier-alerts .dossier-alert-item').length`);
        await h.page(`() => document.getElementById('dossier-load-more-alerts').click()`);
        assert.deepEqual((await calls('fetch_symbol_alerts')).at(-1)[0], { symbol: 'PAGE', page: 2, perPage: 50 });
        await h.page(`async (fake) => { fake.rejectNext('fetch_symbol_alerts', 'API returned status 500'); await fake.settleMicrotasks(); return true; }`);
        assert.equal(await count(), 2);
        assert.ok(await h.page(`(fake) => fake.logs.some((l) => l.text === 'Failed to load more alerts: API returned status 500')`));
        await h.page(`() => document.getElementById('dossier-load-more-alerts').click()`);
        await resolve('fetch_symbol_alerts', alertsPage(2, 3, 3));
        assert.equal(await count(), 5);
        assert.equal(await shown('dossier-load-more-alerts'), true);
        await h.page(`() => document.getElementById('dossier-load-more-alerts').click()`);
        await resolve('fetch_symbol_alerts', alertsPage(3, 3, 1));
        assert.deepEqual([await count(), await shown('dossier-load-more-alerts')], [6, false]);
        const before = (await calls('fetch_symbol_alerts')).length;
        await h.module(`(mod) => mod.loadMoreDossierAlerts()`);
        assert.equal((await calls('fetch_symbol_alerts')).length, before, 'nothing past the last page');

        await h.page(`() => document.querySelector('#dossier-news .dossier-news-item[data-article-id="d1"] .dossier-news-headline').click()`);
        assert.deepEqual((await calls('fetch_article_content')).at(-1)[0], { articleId: 'd1' });
        await h.page(`async (fake) => { fake.rejectNext('fetch_article_content', 'API returned status 404'); await fake.settleMicrotasks(); return true; }`);
        const modal = await h.page(`() => ['news-modal-headline', 'news-modal-source', 'news-modal-symbols', 'news-modal-content']
            .map((id) => document.getElementById(id).textContent).concat(getComputedStyle(document.getElementById('news-modal-url')).display)`);
        assert.deepEqual(modal, ['First <b>news</b>', 'BZ', 'PAGE', 'Failed to load content: API returned status 404', 'none']);
    });

    test('the Escape chain: dossier, then news modal, then settings open and closed', async () => {
        const escape = () => h.page(`() => { document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); return [
            !document.getElementById('dossier-panel').classList.contains('hidden'),
            !document.getElementById('news-modal').classList.contains('hidden'),
            !document.getElementById('settings-modal').classList.contains('hidden')]; }`);
        assert.deepEqual(await escape(), [false, true, false]);
        assert.deepEqual(await escape(), [false, false, false]);
        assert.deepEqual(await escape(), [false, false, true]);
        await settle();
        assert.deepEqual(await escape(), [false, false, false]);
        await h.page(`() => document.getElementById('dossier-close').click()`);
    });

    test('a failed profile ends the opening; a new opening shows "Loading..." again', async () => {
        await h.module(`(mod) => { mod.openSymbolDossier('FAIL'); return true; }`);
        await h.page(`async (fake) => { fake.rejectNext('fetch_symbol_profile', 'API returned status 404'); await fake.settleMicrotasks(); return true; }`);
        assert.equal(await text('dossier-loading'), 'Failed to load: API returned status 404');
        assert.equal(await shown('dossier-content'), false);
        assert.equal((await calls('fetch_symbol_alerts')).filter(([a]) => a.symbol === 'FAIL').length, 0);
        await h.module(`(mod) => { mod.openSymbolDossier('FAIL'); return true; }`);
        assert.equal(await text('dossier-loading'), 'Loading...');
        await resolve('fetch_symbol_profile', { company_name: 'no totals' });
        assert.match(await text('dossier-loading'), /^Failed to load: .*total_alerts/);
        assert.equal((await calls('fetch_candles')).filter(([a]) => a.symbol === 'FAIL').length, 0, 'no chart');
        await h.page(`() => document.getElementById('dossier-close').click()`);
    });
});

describe('hover preview', () => {
    before(async () => {
        await openStarted(h, { clock: { now: NOW } });
        await h.page(SPY);
        await h.page(`(fake, rows) => rows.forEach((r) => fake.emit('new-alert', r))`,
            [alertRow({ symbol: 'HOV', timestamp: '2025-01-15T09:58:00-05:00' }), alertRow({ symbol: 'OTHER' })]);
        await h.page(NEXT_FRAMES);
    });

    const hover = (symbol, box) => h.page(`(fake, symbol, box) => {
        const row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="' + symbol + '"]');
        if (box) row.getBoundingClientRect = () => ({ ...box, width: box.right - box.left, height: 20, bottom: box.top + 20 });
        row.cells[2].dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
        return true;
    }`, symbol, box);

    test('shows after 500 ms of rest, placed beside the row', async () => {
        const cases = [
            [{ left: 150, right: 600, top: 300 }, { left: 608, top: 260 }],
            [{ left: 150, right: 600, top: 20 }, { left: 608, top: 8 }],
            [{ left: 500, right: 1000, top: 300 }, { left: 192, top: 260 }],
            [{ left: 150, right: 600, top: 700 }, { left: 608, top: 612 }],
        ];
        for (const [box, place] of cases) {
            await hover('HOV', box);
            await h.page(`(fake) => fake.clock.tick(300)`);
            await hover('HOV', box); // moving within the row starts the wait again
            await h.page(`(fake) => fake.clock.tick(499)`);
            assert.equal((await calls('fetch_candles')).filter(([, s]) => s === 'pending').length, 0, 'not before 500 ms');
            await h.page(`(fake) => fake.clock.tick(1)`);
            assert.deepEqual((await calls('fetch_candles')).at(-1), [{ symbol: 'HOV', timeframe: '1m', limit: 120 }, 'pending']);
            await resolve('fetch_candles', bars(4));
            const preview = await h.page(`() => { const p = document.getElementById('chart-preview');
                return [p.style.display, p.style.left, p.style.top, p.querySelector('.chart-preview-title').textContent,
                    !!p.querySelector('#chart-preview-canvas')]; }`);
            assert.deepEqual(preview, ['block', `${place.left}px`, `${place.top}px`, 'HOV (1m)', true], JSON.stringify(box));
        }
        const chart = (await charts()).at(-1);
        assert.equal(chart.container, 'chart-preview-canvas');
        assert.deepEqual(chart.options, { width: 300, height: 155,
            layout: { background: { color: '#1a1e2e' }, textColor: '#9B9EA3', fontSize: 9, attributionLogo: false },
            grid: { vertLines: { color: '#1E222D' }, horzLines: { color: '#1E222D' } },
            rightPriceScale: { borderColor: '#2B2B43', scaleMargins: { top: 0.05, bottom: 0.05 } },
            timeScale: { borderColor: '#2B2B43', timeVisible: true, secondsVisible: false },
            crosshair: { mode: 0 }, handleScroll: false, handleScale: false, localization: { locale: LOCALE } });
        assert.deepEqual(chart.log.map(([n]) => n), ['chart.addCandlestickSeries', 'candles.setData', 'chart.timeScale', 'timeScale.fitContent']);
        const removed = (await charts()).slice(0, -1).every((c) => c.log.some(([n]) => n === 'chart.remove'));
        assert.ok(removed, 'each earlier preview chart was removed');

        await h.page(`() => { document.body.click(); return true; }`);
        assert.equal(await h.page(`() => document.getElementById('chart-preview').style.display`), 'none', 'a click hides it');
    });

    test('leaving the row cancels; no preview for the open dossier symbol; late candles are dropped', async () => {
        const before = (await calls('fetch_candles')).length;
        await hover('HOV');
        await h.page(`(fake) => { const row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="HOV"]');
            row.cells[2].dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: row.cells[3] })); return true; }`);
        await h.page(`(fake) => fake.clock.tick(500)`);
        assert.equal((await calls('fetch_candles')).length, before + 1, 'moving between cells does not cancel');
        await hover('HOV');
        await h.page(`(fake) => { const row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="HOV"]');
            row.dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })); return true; }`);
        await h.page(`(fake) => fake.clock.tick(1000)`);
        assert.equal((await calls('fetch_candles')).length, before + 1, 'leaving the row cancels the wait');
        await resolve('fetch_candles', bars(3));
        assert.equal(await h.page(`() => document.getElementById('chart-preview').style.display`), 'none', 'candles after leaving are dropped');

        await h.module(`(mod) => { mod.openSymbolDossier('HOV'); return true; }`);
        const previews = async () => (await calls('fetch_candles')).filter(([a]) => a.timeframe === '1m').length;
        const seen = await previews();
        await hover('HOV');
        await h.page(`(fake) => fake.clock.tick(1000)`);
        assert.equal(await previews(), seen, 'no preview of the open dossier symbol');
        await hover('OTHER');
        await h.page(`(fake) => fake.clock.tick(500)`);
        assert.equal(await previews(), seen + 1, 'other rows still preview');
        await h.page(`() => document.getElementById('dossier-close').click()`);
    });
});

// The preview as the user meets it: a real pointer resting on laid-out rows,
// the box measured where the engine put it.
describe('hover preview on the laid-out page', () => {
    const MARGIN = 8;
    // Groups of one and of several alerts, so the grouped view has both.
    const ALERTS = ['AAA', 'BBB', 'CCC', 'DDD', 'EEE', 'FFF'].flatMap((symbol, s) =>
        Array.from({ length: 4 }, (_, i) => alertRow({ symbol, timestamp: new Date(NOW - (s * 4 + i) * 60000).toISOString(),
            ...(i % 2 && s % 2 ? { alert_type: 'squeeze', alert_type_code: 'S', alert_type_display: 'Squeeze' } : {}) })));

    after(async () => {
        await h.setInnerSize(WINDOW.width, WINDOW.height);
    });

    async function openWithRows() {
        await openStarted(h, { clock: { now: NOW } });
        await h.page(`(fake, list, candles) => { list.forEach((a) => fake.emit('new-alert', a));
            fake.reply('fetch_candles', candles); return true; }`, ALERTS.slice().reverse(), bars(30));
        await h.page(NEXT_FRAMES);
    }

    // Centres of cells the pointer can reach: the first and the last cell of
    // the top row in view, and a middle cell of the lowest row in view.
    const targets = () => h.page(`() => {
        const reach = (cell) => { const r = cell.getBoundingClientRect();
            const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
            const hit = document.elementFromPoint(x, y);
            return hit && cell.contains(hit) ? { x, y, symbol: cell.parentElement.dataset.symbol } : null; };
        const rows = Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1[data-symbol]'))
            .filter((row) => reach(row.cells[0]) && reach(row.cells[row.cells.length - 1]));
        const top = rows[0], low = rows[rows.length - 1];
        return [reach(top.cells[0]), reach(top.cells[top.cells.length - 1]), reach(low.cells[low.cells.length >> 1])];
    }`);

    // From off the table, so that every rest starts a new wait.
    const rest = async ({ x, y }) => {
        const title = await h.driver.findElement(By.css('.header h1'));
        await h.driver.actions().move({ origin: title }).move({ origin: Origin.VIEWPORT, x, y }).perform();
        await h.tick(500);
        await settle();
    };
    const previewBox = () => h.page(`() => { const p = document.getElementById('chart-preview');
        const r = p.getBoundingClientRect();
        return { shown: getComputedStyle(p).display !== 'none', left: r.left, top: r.top, right: r.right,
            bottom: r.bottom, width: r.width, height: r.height, innerWidth, innerHeight }; }`);
    const grouped = () => h.page(`() => document.getElementById('group-alerts').checked`);

    test('lies wholly inside the window, 8 px from its edges, beside the pointer: three sizes, flat and grouped',
        async () => {
            for (const [width, height] of [[900, 400], [1200, 800], [1600, 1000]]) {
                await h.setInnerSize(width, height);
                await openWithRows();
                for (const view of ['flat', 'grouped']) {
                    if (view === 'grouped') {
                        await h.driver.actions().sendKeys('g').perform();
                        await h.page(NEXT_FRAMES);
                        assert.equal(await grouped(), true);
                    }
                    const points = await targets();
                    assert.ok(points.every(Boolean), `${width} x ${height} ${view}: rows in reach ${JSON.stringify(points)}`);
                    for (const pointer of points) {
                        await rest(pointer);
                        const box = await previewBox();
                        const label = `${width} x ${height} ${view}, pointer ${JSON.stringify(pointer)}: ${JSON.stringify(box)}`;
                        assert.equal(box.shown, true, label);
                        assert.deepEqual([box.innerWidth, box.innerHeight, box.width, box.height], [width, height, 300, 180], label);
                        assert.ok(box.left >= MARGIN && box.top >= MARGIN, label);
                        assert.ok(box.right <= width - MARGIN && box.bottom <= height - MARGIN, label);
                        assert.ok(box.top <= pointer.y && pointer.y <= box.bottom, `beside the pointer: ${label}`);
                        const gap = box.left >= pointer.x ? box.left - pointer.x : pointer.x - box.right;
                        assert.ok(gap >= 0 && gap <= 24, `next to the pointer, not over it: ${label}`);
                        assert.equal(await h.page(`() => document.querySelector('#chart-preview .chart-preview-title').textContent`),
                            `${pointer.symbol} (1m)`, label);
                    }
                }
            }
        });

    test('live alerts that push the row down while the pointer rests leave the box level with the pointer', async () => {
        await h.setInnerSize(WINDOW.width, WINDOW.height);
        await openWithRows();
        const [pointer] = await targets();
        const title = await h.driver.findElement(By.css('.header h1'));
        await h.driver.actions().move({ origin: title }).move({ origin: Origin.VIEWPORT, x: pointer.x, y: pointer.y }).perform();
        await h.tick(300);
        await h.page(`(fake, list) => { list.forEach((a) => fake.emit('new-alert', a)); return true; }`,
            ['NEW1', 'NEW2', 'NEW3', 'NEW4', 'NEW5', 'NEW6'].map((symbol) => alertRow({ symbol, timestamp: new Date(NOW).toISOString() })));
        await h.page(NEXT_FRAMES);
        await h.tick(200);
        await settle();
        const box = await previewBox();
        const label = `pointer ${JSON.stringify(pointer)}: ${JSON.stringify(box)}`;
        assert.equal(box.shown, true, label);
        assert.ok(box.top <= pointer.y && pointer.y <= box.bottom, label);
        assert.ok(box.left >= 8 && box.top >= 8 && box.right <= box.innerWidth - 8 && box.bottom <= box.innerHeight - 8, label);
    });

    // The menu opens on the right button's press; its release comes to the
    // page as a left click from the engine's automation, so it is not sent.
    test('a right-click hides the preview or ends its wait, and none opens over the open menu', async () => {
        await h.setInnerSize(WINDOW.width, WINDOW.height);
        for (const when of ['shown', 'waiting']) {
            await openWithRows();
            const [left, right] = await targets();
            const title = await h.driver.findElement(By.css('.header h1'));
            await h.driver.actions().move({ origin: title }).move({ origin: Origin.VIEWPORT, x: left.x, y: left.y }).perform();
            if (when === 'shown') {
                await h.tick(500);
                await settle();
                assert.equal((await previewBox()).shown, true);
            }
            await h.driver.actions().press(Button.RIGHT).perform();
            await h.tick(500);
            await settle();
            const menuOpen = await h.page(`() => !document.getElementById('context-menu').classList.contains('hidden')`);
            const box = await previewBox();
            assert.deepEqual({ menuOpen, preview: box.shown }, { menuOpen: true, preview: false }, `${when}: ${JSON.stringify(box)}`);

            // Another row, with the menu still open.
            await h.driver.actions().move({ origin: Origin.VIEWPORT, x: right.x, y: right.y }).perform();
            await h.tick(500);
            await settle();
            assert.equal((await previewBox()).shown, false, `${when}: none while the menu is open`);
        }
    });

    test('a row that left the document shows nothing, whether its wait or its candles were pending', async () => {
        await h.setInnerSize(WINDOW.width, WINDOW.height);
        await openWithRows();
        const pending = () => h.page(`(fake) => fake.pendingCalls().filter((c) => c.command === 'fetch_candles').length`);
        // The newest alert of a group of several: grouping rebuilds its rows.
        const hover = async () => {
            const point = await h.page(`() => { const row = document.querySelector('#alert-tbody tr.alert-row-1[data-symbol="BBB"]');
                row.dataset.hovered = 'yes'; const r = row.cells[3].getBoundingClientRect();
                return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; }`);
            await h.driver.actions().move({ origin: Origin.VIEWPORT, x: point.x, y: point.y }).perform();
        };
        const hoveredRowGone = () => h.page(`() => document.querySelector('#alert-tbody [data-hovered]') === null`);

        // Grouping (a real key) redraws the row while the wait runs.
        await hover();
        await h.tick(300);
        await h.driver.actions().sendKeys('g').perform();
        await h.page(NEXT_FRAMES);
        assert.equal(await hoveredRowGone(), true);
        await h.tick(500);
        await settle();
        let box = await previewBox();
        assert.equal(box.shown, false, `the wait ended on a row no longer shown: ${JSON.stringify(box)}`);

        // In the grouped view a new alert of the group redraws its head while
        // the candles are on the way.
        await h.page(`(fake) => { fake.clearReply('fetch_candles'); return true; }`);
        await hover();
        await h.tick(500);
        assert.equal(await pending(), 1, 'the candles are asked for');
        await h.page(`(fake, a) => fake.emit('new-alert', a)`, alertRow({ symbol: 'BBB', timestamp: new Date(NOW).toISOString() }));
        await h.page(NEXT_FRAMES);
        assert.equal(await hoveredRowGone(), true);
        assert.ok(await resolve('fetch_candles', bars(30)));
        await settle();
        box = await previewBox();
        assert.equal(box.shown, false, `the candles came for a row no longer shown: ${JSON.stringify(box)}`);
    });
});

describe('screenshot', () => {
    test('an open dossier with its chart', async () => {
        await openStarted(h);
        await h.page(`(fake, row) => fake.emit('new-alert', row)`, alertRow({ symbol: 'ABCD', timestamp: '2025-01-15T09:40:00-05:00', price: 10.2 }));
        await h.page(NEXT_FRAMES);
        await h.page(`() => { document.querySelector('#alert-tbody tr[data-symbol] td.symbol').click(); return true; }`);
        const candles = Array.from({ length: 80 }, (_, i) => {
            const t = Date.parse('2025-01-15T14:59:00Z') - i * 60000;
            const base = 10 + Math.sin(i / 6) * 0.8 + i * 0.01;
            return { ts: new Date(t).toISOString(), open: base, high: base + 0.25, low: base - 0.2, close: base + (i % 3 ? 0.12 : -0.1), volume: 20000 + (i % 7) * 9000 };
        });
        await answerDossier(candles);
        await h.waitFor(`() => document.querySelector('#dossier-chart canvas') && Math.abs(document.getElementById('dossier-panel').getBoundingClientRect().right - window.innerWidth) < 1`,
            { message: 'the chart to draw' });
        await h.page(NEXT_FRAMES);
        await h.page(`() => new Promise((resolve) => setTimeout(() => resolve(true), 300))`);
        const file = await h.screenshot('dossier-chart.png');
        assert.match(file, /dossier-chart\.png$/);
    });
});
