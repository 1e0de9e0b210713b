// Alert rows and the display formatters, in the engine, against the edge
// values that decide a class, a sign or a cut; escaping of server texts; the
// counts and statistics; a screenshot of a realistic table.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import { MINUTE, NOW, NOW_MS, fullAlertRow, iso } from './page-fixtures.mjs';

requireEngine();

const DAY = 24 * 60 * MINUTE;

// The full record without the two signal lists, which these cases leave out.
function alertRow(overrides = {}) {
    const { reversal_signals: _signals, breaking_news_keywords: _keywords, ...row } = fullAlertRow();
    return { ...row, ...overrides };
}

// Builds the rows in the page and describes them as plain data.
const DESCRIBE_ROWS = `(mod, fake, alert, isNew, schemes) => {
    Object.assign(mod.colorSchemes, { float: 'green-cyan-red', volume: 'orange-magenta' }, schemes || {});
    const fragment = mod.createAlertRows(alert, isNew);
    const isFragment = fragment instanceof DocumentFragment && !fragment.isConnected;
    const rows = Array.from(fragment.children, (tr) => ({
        tag: tr.tagName,
        className: tr.className,
        data: Object.assign({}, tr.dataset),
        cells: Array.from(tr.cells, (td) => ({
            className: td.className,
            text: td.textContent,
            colSpan: td.colSpan,
            title: td.title,
            spans: Array.from(td.querySelectorAll('span, div, img'), (e) => [e.tagName.toLowerCase(), e.className,
                e.tagName === 'IMG' ? e.getAttribute('src') + '|' + e.alt : e.textContent,
                e.getAttribute('title'), e.getAttribute('style')]),
        })),
    }));
    Object.assign(mod.colorSchemes, { float: 'green-cyan-red', volume: 'orange-magenta' });
    return { isFragment, rows };
}`;

const cellClasses = (row) => row.cells.map((c) => c.className);
const cellTexts = (row) => row.cells.map((c) => c.text);

let h;
before(async () => {
    h = await PageHarness.start();
    await h.open({ clock: { now: NOW } });
});
after(async () => {
    await h?.stop();
});

async function rowsOf(alert, { isNew = false, schemes = null } = {}) {
    const { isFragment, rows } = await h.module(DESCRIBE_ROWS, alert, isNew, schemes);
    assert.ok(isFragment, 'rows come in a detached fragment');
    return rows;
}

describe('formatters', () => {
    test('time texts in the local zone', async () => {
        const cases = [
            ['formatTime', '2025-01-15T14:30:05Z', '09:30:05'],
            ['formatTime', '2025-01-15T14:30:05.123456+01:00', '08:30:05'],
            ['formatTime', '2025-07-01T04:05:06Z', '00:05:06'],
            ['formatTime', '2025-07-01T03:59:59Z', '23:59:59'],
            ['formatTime', 'not a time', 'Invalid Date'],
            ['formatDateTime', '2025-01-15T14:30:05Z', '2025-01-15 09:30:05'],
            ['formatDateTime', '2025-03-01T02:00:00Z', '2025-02-28 21:00:00'],
            ['formatDateTime', 'not a time', ''],
            // Years outside 0000-9999 as the native writer gives them, nine
            // fraction digits cut rather than rounded, and four-digit years;
            // before 1883 the zone keeps local mean time.
            ['formatDateTime', '+10000-01-01T00:59:59.999999999Z', '9999-12-31 19:59:59'],
            ['formatTime', '+10000-01-01T00:59:59.999999999Z', '19:59:59'],
            ['formatTime', '2025-01-15T14:30:05.9997Z', '09:30:05'],
            ['formatDateTime', '-0001-12-31T23:00:00Z', '-0001-12-31 18:03:58'],
            ['formatDateTime', '0001-01-01T00:00:00Z', '0000-12-31 19:03:58'],
            ['formatReverseSplitDate', '+10000-01-01T12:00:00Z', '01/01'],
            ['formatBarTime', '-0001-12-31T23:00:00.5Z', '18:03:58'],
            ['formatDateTime', '', ''],
            ['formatDateTime', null, ''],
            ['formatReverseSplitDate', null, '-'],
            ['formatReverseSplitDate', '', '-'],
            ['formatReverseSplitDate', '2024-03-05T00:00:00Z', '03/04'],
            ['formatReverseSplitDate', '2024-12-31T12:00:00Z', '12/31'],
            ['formatBarTime', null, '-'],
            ['formatBarTime', '', '-'],
            ['formatBarTime', '2025-01-15T14:59:25Z', '09:59:25'],
        ];
        const results = await h.module(`(mod, fake, cases) => cases.map(([fn, arg]) => mod[fn](arg))`, cases);
        cases.forEach(([fn, arg, expected], i) => assert.equal(results[i], expected, `${fn}(${JSON.stringify(arg)})`));
    });

    test('alert kind labels and classes', async () => {
        const cases = [
            ['hod_break', 'HOD Break', 'type-hod'],
            ['lod_break', 'LOD Break', 'type-lod'],
            ['volume_acceleration', 'Vol Accel', 'type-vol'],
            ['top_reversal', 'Top Rev', 'type-top'],
            ['bottom_reversal', 'Bot Rev', 'type-bot'],
            ['squeeze', 'Squeeze', 'type-sq'],
            ['micro_squeeze', '\u03bcSQZ', 'type-msq'],
            ['open_momentum', 'OM', 'type-om'],
            ['fade_entry', 'Fade', 'type-fade'],
            ['hod_reversal', 'HODR', 'type-hod-rev'],
            ['lod_bounce', 'LODB', 'type-lod-bnc'],
            ['gap_up', 'gap_up', ''],
            ['toString', 'toString', ''],
        ];
        const results = await h.module(`(mod, fake, cases) => cases.map(([type]) => mod.formatAlertType(type))`, cases);
        cases.forEach(([type, text, cls], i) => assert.deepEqual(results[i], { text, class: cls }, type));
    });

    test('country flags', async () => {
        const cases = [
            [null, null],
            ['', null],
            ['US', ['flags/us.svg', 'US']],
            ['usa', ['flags/us.svg', 'US']],
            ['DEU', ['flags/de.svg', 'DE']],
            ['cym', ['flags/ky.svg', 'KY']],
            ['gb', ['flags/gb.svg', 'GB']],
            ['XXX', null],
            ['U', null],
            ['USAX', null],
        ];
        const results = await h.module(`(mod, fake, cases) => cases.map(([code]) => {
            const html = mod.countryToFlag(code);
            if (html === '') return null;
            const t = document.createElement('template');
            t.innerHTML = html;
            const img = t.content.firstElementChild;
            return [t.content.childNodes.length, img.tagName, img.className, img.getAttribute('src'), img.alt];
        })`, cases);
        cases.forEach(([code, expected], i) => {
            assert.deepEqual(results[i], expected && [1, 'IMG', 'flag-icon', ...expected], `countryToFlag(${code})`);
        });
        const loaded = await h.page(`async () => {
            const img = new Image();
            img.src = 'flags/us.svg';
            await img.decode();
            return [img.naturalWidth > 0, getComputedStyle(document.body).width !== ''];
        }`);
        assert.deepEqual(loaded, [true, true], 'the flag image loads under the page policy');
    });

    test('escaping replaces the five markup characters', async () => {
        const results = await h.module(`(mod) => [
            mod.escapeHtml('<a href="x">\\'&\\'</a>'), mod.escapeHtml(null), mod.escapeHtml(undefined),
            mod.escapeHtml(42), mod.escapeHtml('plain €')]`);
        assert.deepEqual(results, ['&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;', '', '', '42', 'plain €']);
    });

    test('details cell parts', async () => {
        const cases = [
            ['plain details and bar volume', alertRow({ alert_type: 'volume_acceleration', alert_type_code: 'V' }),
                [['', 'New high of day'], ['bar-volume', 'Bar:150K']]],
            ['no bar volume at volume 0', alertRow({ volume: 0 }), [['', 'New high of day']]],
            ['reversal signals replace the details and keep them as tooltip',
                alertRow({ alert_type: 'top_reversal', alert_type_code: 'T', reversal_signals: ['RSI div', 'Wick'],
                    details: 'Top reversal', volume: null }),
                [['reversal-signals', 'RSI div, Wick', 'Top reversal']]],
            ['break count 1 shows no velocity', alertRow({ break_count: 1, break_velocity: 2.34, volume: 0 }),
                [['', 'New high of day'], ['break-count break-count-normal', '#1']]],
            ['break count 3 is medium, with velocity', alertRow({ break_count: 3, break_velocity: 2.34, volume: 0 }),
                [['', 'New high of day'], ['break-count break-count-medium', '#3'], ['break-velocity', '2.3/min']]],
            ['break count 5 is high', alertRow({ break_count: 5, volume: 0, details: '' }),
                [['break-count break-count-high', '#5']]],
            ['acceleration takes the yellow-red names whatever the scheme',
                alertRow({ acceleration_ratio: 5.0, volume: 0, details: '' }), [['ratio-high-yr', 'Accel:5.0x']]],
            ['acceleration 2.0 is medium', alertRow({ acceleration_ratio: 2.0, volume: 0, details: '' }),
                [['ratio-medium-yr', 'Accel:2.0x']]],
            ['acceleration below 2 is normal', alertRow({ acceleration_ratio: 1.94, volume: 0, details: '' }),
                [['ratio-normal', 'Accel:1.9x']]],
            ['move from close, negative', alertRow({ move_from_close: -2.5, volume: 0, details: '' }),
                [['negative', '-2.5%close']]],
            ['move from close 0 is positive', alertRow({ move_from_close: 0, volume: 0, details: '' }),
                [['positive', '+0.0%close']]],
            ['a break alert by its code alone', alertRow({ alert_type: 'odd_kind', alert_type_code: 'L', break_count: 4,
                volume: 0, details: '' }), [['break-count break-count-medium', '#4']]],
            ['open momentum is a break alert', alertRow({ alert_type: 'open_momentum', alert_type_code: 'X',
                break_count: 2, volume: 0, details: '' }), [['break-count break-count-normal', '#2']]],
            ['no break parts on other kinds', alertRow({ alert_type: 'squeeze', alert_type_code: 'S', break_count: 5,
                acceleration_ratio: 6, move_from_close: 3, volume: 0, details: '' }), []],
            ['session volume', alertRow({ session_volume_display: '2.1M', session_volume: 2100000 }),
                [['', 'New high of day'], ['bar-volume', 'Bar:150K'], ['session-volume', 'Ses:2.1M']]],
            ['empty session volume shows nothing', alertRow({ session_volume_display: '', volume: 0 }),
                [['', 'New high of day']]],
        ];
        const results = await h.module(`(mod, fake, cases) => cases.map(([, alert]) => {
            mod.colorSchemes.volume = 'orange-magenta';
            const t = document.createElement('template');
            t.innerHTML = mod.formatAlertDetails(alert);
            return Array.from(t.content.childNodes)
                .filter((n) => n.nodeType !== Node.TEXT_NODE || n.textContent.trim() !== '')
                .map((n) => n.nodeType === Node.TEXT_NODE ? ['', n.textContent.trim()]
                    : n.title ? [n.className, n.textContent, n.title] : [n.className, n.textContent]);
        })`, cases);
        cases.forEach(([name, , expected], i) => assert.deepEqual(results[i], expected, name));
    });
});

describe('alert rows', () => {
    test('a new alert gives two rows of eight cells with its data values', async () => {
        const rows = await rowsOf(alertRow(), { isNew: true });
        assert.equal(rows.length, 2);
        assert.deepEqual(rows.map((r) => [r.tag, r.className]), [
            ['TR', 'tier-a alert-row-1 new-row'], ['TR', 'tier-a alert-row-2 new-row']]);
        for (const row of rows) {
            assert.deepEqual(row.data, { symbol: 'ABCD', alertTimestamp: '2025-01-15T09:59:30-05:00', alertPrice: '12.5' });
        }
        const [first, second] = rows;
        assert.deepEqual(cellClasses(first), ['time', '', 'symbol', 'price', 'volume', 'float float-low-gcr',
            'reverse-split split-old', '']);
        assert.deepEqual(cellTexts(first), ['09:59:30', 'HOD Break', 'ABCD', '$12.50 +10.6%', '150K (3.2x)', '8.2M', '-', 'A']);
        assert.deepEqual(first.cells[1].spans, [['span', 'type-badge type-hod', 'HOD Break', null, null]]);
        assert.deepEqual(first.cells[3].spans, [['span', 'move positive', '+10.6%', null, null]]);
        assert.deepEqual(first.cells[4].spans, [['span', 'volume-ratio ratio-medium-om', '(3.2x)', null, null]]);
        assert.deepEqual(first.cells[7].spans, [['span', 'tier-badge tier-a', 'A', null, null]]);
        assert.deepEqual(cellClasses(second), ['', 'country-cell', 'company-cell', 'sector-industry', 'source',
            'details', 'news-keywords-cell', 'bar-time']);
        assert.deepEqual(cellTexts(second), ['', 'US', 'Abcd Therapeutics Inc', 'Healthcare / Biotechnology', 'polygon',
            'New high of day Bar:150K', '', '09:59:25']);
        assert.deepEqual(second.cells[1].spans, [['span', 'country', 'US', null, null], ['img', 'flag-icon', 'flags/us.svg|US', null, null]]);
        assert.equal(second.cells[2].spans[0][3], 'Abcd Therapeutics Inc', 'company tooltip');
        assert.equal(second.cells[3].title, 'Healthcare / Biotechnology');

        const plain = await rowsOf(alertRow({ tier_display: 'C', price: 0.4567 }));
        assert.deepEqual(plain.map((r) => r.className), ['tier-c alert-row-1', 'tier-c alert-row-2']);
        assert.equal(plain[0].data.alertPrice, '0.4567');
        assert.equal(plain[0].cells[3].text.split(' ')[0], '$0.46');
    });

    test('signs, colour classes and ages at their edges', async () => {
        const at = (cell, span = 0) => (rows) => {
            const c = rows[0].cells[cell];
            return span === null ? [c.className, c.text] : [c.spans[span][1], c.spans[span][2]];
        };
        const cases = [
            ['move 0', { move_percent: 0 }, null, at(3), ['move positive', '+0.0%']],
            ['move -0.04', { move_percent: -0.04 }, null, at(3), ['move negative', '-0.0%']],
            ['vwap above', { vwap_distance_pct: 0.46 }, null, at(3, 1), ['price-vwap positive', '+0.5% VWAP']],
            ['vwap below', { vwap_distance_pct: -1.2 }, null, at(3, 1), ['price-vwap negative', '-1.2% VWAP']],
            ['ratio 1.99', { volume_ratio: 1.99 }, null, at(4), ['volume-ratio ratio-normal', '(2.0x)']],
            ['ratio 2.0', { volume_ratio: 2.0 }, null, at(4), ['volume-ratio ratio-medium-om', '(2.0x)']],
            ['ratio 5.0', { volume_ratio: 5.0 }, null, at(4), ['volume-ratio ratio-high-om', '(5.0x)']],
            ['ratio 5.0 yellow-red', { volume_ratio: 5.0 }, { volume: 'yellow-red' }, at(4), ['volume-ratio ratio-high-yr', '(5.0x)']],
            ['ratio 2.0 unknown scheme', { volume_ratio: 2.0 }, { volume: 'rainbow' }, at(4), ['volume-ratio ratio-medium-yr', '(2.0x)']],
            ['float 999,999', { float_shares: 999999, float_display: '1.0M' }, null, at(5, null), ['float float-tiny-gcr', '1.0M']],
            ['float 9,999,999 gyr', { float_shares: 9999999 }, { float: 'green-yellow-red' }, at(5, null), ['float float-low-gyr', '8.2M']],
            ['float 10,000,000', { float_shares: 10000000 }, null, at(5, null), ['float float-normal', '8.2M']],
            ['float 50,000,000', { float_shares: 50000000 }, null, at(5, null), ['float float-normal', '8.2M']],
            ['float 50,000,001', { float_shares: 50000001 }, { float: 'green-yellow-red' }, at(5, null), ['float float-high-gyr', '8.2M']],
            ['float 0', { float_shares: 0, float_display: '' }, null, at(5, null), ['float float-normal', '-']],
            ['float absent', { float_shares: null, float_display: null }, null, at(5, null), ['float float-normal', '-']],
            ['split 30 days old', { reverse_split_date: iso(NOW_MS - 30 * DAY) }, null, at(6, null), ['reverse-split split-recent', '12/16']],
            ['split 30.5 days old', { reverse_split_date: iso(NOW_MS - 30.5 * DAY) }, null, at(6, null), ['reverse-split split-medium', '12/15']],
            ['split 90 days old', { reverse_split_date: iso(NOW_MS - 90 * DAY) }, null, at(6, null), ['reverse-split split-medium', '10/17']],
            ['split 91 days old', { reverse_split_date: iso(NOW_MS - 91 * DAY) }, null, at(6, null), ['reverse-split split-old', '10/16']],
            ['split in the future', { reverse_split_date: iso(NOW_MS + 5 * DAY) }, null, at(6, null), ['reverse-split split-recent', '01/20']],
            ['unknown kind', { alert_type: 'gap_up' }, null, at(1), ['type-badge', 'gap_up']],
            ['tier B', { tier_display: 'B' }, null, at(7), ['tier-badge tier-b', 'B']],
        ];
        for (const [name, overrides, schemes, read, expected] of cases) {
            const rows = await rowsOf(alertRow(overrides), { schemes });
            assert.deepEqual(read(rows), expected, name);
        }
    });

    test('the second row of sparse and unusual alerts', async () => {
        const cases = [
            ['three-letter code in lower case', { country: 'usa' }, 1, ['usa', [['span', 'country', 'usa', null, null],
                ['img', 'flag-icon', 'flags/us.svg|US', null, null]]]],
            ['unknown three-letter code', { country: 'XXX' }, 1, ['XXX', [['span', 'country', 'XXX', null, null]]]],
            ['one-letter code', { country: 'U' }, 1, ['U', [['span', 'country', 'U', null, null]]]],
            ['no country', { country: null }, 1, ['', [['span', 'country', '', null, null]]]],
            ['no company', { company_name: null }, 2, ['-', [['span', 'company-name', '-', '', null]]]],
            ['sector only', { industry: '' }, 3, ['Healthcare', [['span', '', 'Healthcare', null, null]]]],
            ['neither sector nor industry', { sector: null, industry: null }, 3, ['-', [['span', '', '-', null, null]]]],
            ['subscription type', { subscription_type: 'premium' }, 4, ['polygon [premium]', []]],
            ['no data source', { data_source: null }, 4, ['-', []]],
            ['no bar time', { bar_timestamp: null }, 7, ['-', []]],
        ];
        for (const [name, overrides, cell, [text, spans]] of cases) {
            const rows = await rowsOf(alertRow(overrides));
            assert.equal(rows[1].cells[cell].text, text, name);
            assert.deepEqual(rows[1].cells[cell].spans, spans, name);
        }
        const sectorOnly = await rowsOf(alertRow({ industry: '' }));
        assert.equal(sectorOnly[1].cells[3].title, 'Healthcare');
        const none = await rowsOf(alertRow({ sector: null, industry: null }));
        assert.equal(none[1].cells[3].title, '-');
    });

    test('breaking news: icon, tooltip, keyword badges and the headline row', async () => {
        const headline = 'FDA approves lead candidate for rare disease';
        const fresh = await rowsOf(alertRow({
            has_breaking_news: true, news_sentiment: 0.7, latest_news_ts: iso(NOW_MS - 30 * MINUTE),
            news_headline: headline, breaking_news_keywords: ['FDA', 'AI', 'Crypto', 'Prediction Market'],
        }));
        assert.equal(fresh.length, 3);
        assert.equal(fresh[0].cells[2].className, 'symbol has-breaking-news');
        assert.deepEqual(fresh[0].cells[2].spans, [['span', 'news-icon', '⚡',
            `Breaking News (09:30:00)\n${headline}\nKeywords: FDA, AI, Crypto, Prediction Market\nSentiment: +0.70`,
            'color: #22c55e']]);
        assert.deepEqual(fresh[1].cells[6].spans, [
            ['div', 'news-keywords', 'FDA AI Crypto +1', null, null],
            ['span', 'news-badge news-badge-fda', 'FDA', null, null],
            ['span', 'news-badge news-badge-ai', 'AI', null, null],
            ['span', 'news-badge news-badge-crypto', 'Crypto', null, null],
        ]);
        assert.equal(fresh[2].className, 'tier-a alert-row-3');
        assert.deepEqual(fresh[2].data, fresh[0].data);
        assert.deepEqual(fresh[2].cells.map((c) => [c.className, c.colSpan, c.text]), [
            ['', 1, ''], ['news-headline-cell news-headline-positive', 7, `⚡ ${headline} (09:30:00)`]]);

        const stale = await rowsOf(alertRow({
            has_breaking_news: true, news_sentiment: -0.7, latest_news_ts: iso(NOW_MS - 31 * MINUTE),
            news_headline: 'Offering priced', breaking_news_keywords: ['Prediction Market'],
        }));
        assert.deepEqual(stale[0].cells[2].spans, [['span', 'news-icon', '📰',
            'Recent News (09:29:00)\nOffering priced\nKeywords: Prediction Market\nSentiment: -0.70', 'color: #dc2626']]);
        assert.deepEqual(stale[1].cells[6].spans.slice(1), [['span', 'news-badge news-badge-pred', 'Prediction Market', null, null]]);
        assert.equal(stale[2].cells[1].className, 'news-headline-cell news-headline-negative');

        const bare = await rowsOf(alertRow({ has_breaking_news: true }));
        assert.equal(bare.length, 2, 'no headline, no third row');
        assert.deepEqual(bare[0].cells[2].spans, [['span', 'news-icon', '⚡',
            'Breaking News\nBreaking news available\nKeywords: No keywords\nSentiment: 0.00', 'color: #f97316']]);
        assert.deepEqual(bare[1].cells[6].spans, []);

        const staleNeutral = await rowsOf(alertRow({ has_breaking_news: true, news_sentiment: 0.69,
            latest_news_ts: iso(NOW_MS - 45 * MINUTE), news_headline: 'Update', breaking_news_keywords: ['Biotech'] }));
        assert.equal(staleNeutral[0].cells[2].spans[0][4], 'color: #d97706');
        assert.deepEqual(staleNeutral[1].cells[6].spans.slice(1), [['span', 'news-badge', 'Biotech', null, null]]);
        assert.equal(staleNeutral[2].cells[1].className, 'news-headline-cell news-headline-neutral');

        const off = await rowsOf(alertRow({ has_breaking_news: false, news_headline: 'Ignored',
            breaking_news_keywords: ['FDA'], latest_news_ts: NOW }));
        assert.equal(off.length, 2);
        assert.equal(off[0].cells[2].className, 'symbol');
        assert.deepEqual(off[0].cells[2].spans, []);
        assert.deepEqual(off[1].cells[6].spans, []);
    });

    test('headlines longer than 120 characters are cut to 117 and an ellipsis', async () => {
        const exact = 'x'.repeat(119) + 'y';
        const long = 'z'.repeat(117) + 'abcd';
        const markup = '<b>' + 'm'.repeat(120);
        let a, b, c;
        const shown = [];
        for (const news_headline of [exact, long, markup]) {
            const rows = await rowsOf(alertRow({ has_breaking_news: true, news_headline }));
            shown.push(rows[2].cells[1].text);
        }
        [a, b, c] = shown;
        assert.equal(a, `⚡ ${exact}`);
        assert.equal(b, `⚡ ${'z'.repeat(117)}...`);
        assert.equal(c, `⚡ <b>${'m'.repeat(114)}...`, 'cut first, escaped after');
    });

    test('server texts with markup or quotes show literally and never become elements', async () => {
        const hostile = alertRow({
            symbol: '<img src=x onerror="window.__pwned=1">',
            alert_type: '<b>kind</b>',
            tier_display: 'A" onmouseover="window.__pwned=2',
            company_name: '"Acme" & <b>Sons</b>',
            details: '<script>window.__pwned=3</script>',
            sector: "O'Neil <i>",
            industry: '</td><td>',
            country: '<b>',
            data_source: '<u>src</u>',
            subscription_type: '"><svg onload="window.__pwned=4">',
            volume_display: '<s>1</s>',
            float_display: '<i>f</i>',
            reversal_signals: ['<b>sig</b>'],
            has_breaking_news: true,
            news_headline: '<a href="javascript:window.__pwned=5">click</a>',
            breaking_news_keywords: ['<em>x</em>', "it's"],
            session_volume_display: '<script>1</script>',
            timestamp: '"><img>',
            alert_type_code: 'H',
            break_count: 5,
        });
        const result = await h.module(`async (mod, fake, alert) => {
            const body = mod.dom.alertTbody;
            body.replaceChildren(mod.createAlertRows(alert));
            await fake.settleMicrotasks();
            const elements = Array.from(body.querySelectorAll('*'), (e) => e.tagName.toLowerCase());
            const attributes = new Set();
            for (const e of body.querySelectorAll('*')) {
                for (const a of e.attributes) attributes.add(a.name);
            }
            const rows = Array.from(body.rows);
            const out = {
                elements: Array.from(new Set(elements)).sort(),
                attributes: Array.from(attributes).sort(),
                rowCount: rows.length,
                cellCounts: rows.map((r) => r.cells.length),
                symbol: rows[0].cells[2].firstChild.textContent,
                type: rows[0].cells[1].textContent,
                tier: rows[0].cells[7].textContent,
                tierClass: rows[0].className,
                company: [rows[1].cells[2].textContent, rows[1].cells[2].firstElementChild.title],
                sector: rows[1].cells[3].textContent,
                source: rows[1].cells[4].textContent,
                details: rows[1].cells[5].textContent,
                signalTitle: rows[1].cells[5].querySelector('.reversal-signals').title,
                keywords: rows[1].cells[6].textContent,
                headline: rows[2].cells[1].textContent,
                dataSymbol: rows[0].dataset.symbol,
                dataTime: rows[0].dataset.alertTimestamp,
                pwned: window.__pwned === undefined ? null : window.__pwned,
                errors: fake.errors,
            };
            body.replaceChildren();
            return out;
        }`, hostile);
        assert.deepEqual(result.elements, ['div', 'span', 'td', 'tr']);
        assert.deepEqual(result.attributes, ['class', 'colspan', 'data-alert-price', 'data-alert-timestamp', 'data-symbol',
            'style', 'title']);
        assert.equal(result.rowCount, 3);
        assert.deepEqual(result.cellCounts, [8, 8, 2]);
        assert.equal(result.symbol, `${hostile.symbol} `, 'the symbol, then the blank before the news icon');
        assert.equal(result.type, hostile.alert_type);
        assert.equal(result.tier, hostile.tier_display);
        assert.match(result.tierClass, /alert-row-1$/);
        assert.deepEqual(result.company, [hostile.company_name, hostile.company_name]);
        assert.equal(result.sector, `${hostile.sector} / ${hostile.industry}`);
        assert.equal(result.source, `${hostile.data_source} [${hostile.subscription_type}]`);
        assert.equal(result.details, '<b>sig</b> #5 Bar:<s>1</s> Ses:<script>1</script>');
        assert.equal(result.signalTitle, hostile.details);
        assert.equal(result.keywords, "<em>x</em> it's");
        assert.equal(result.headline, `⚡ ${hostile.news_headline}`);
        assert.equal(result.dataSymbol, hostile.symbol);
        assert.equal(result.dataTime, hostile.timestamp);
        assert.equal(result.pwned, null);
        assert.deepEqual(result.errors, []);
    });
});

describe('counts and statistics', () => {
    test('symbol counts and the twelve counters cover the whole list', async () => {
        const kinds = ['hod_break', 'hod_break', 'hod_break', 'lod_break', 'volume_acceleration', 'open_momentum',
            'top_reversal', 'top_reversal', 'bottom_reversal', 'squeeze', 'micro_squeeze', 'micro_squeeze',
            'fade_entry', 'hod_reversal', 'lod_bounce', 'lod_bounce', 'gap_up'];
        const list = kinds.map((alert_type, i) => alertRow({ alert_type, symbol: ['AAA', 'BBB', 'CCC'][i % 3] }));
        const result = await h.module(`(mod, fake, list) => {
            mod.alerts.splice(0, mod.alerts.length, ...list);
            mod.updateSymbolCounts();
            mod.updateStats();
            const read = () => Object.fromEntries(Array.from(document.querySelectorAll('.stat-count'),
                (e) => [e.id, e.textContent]));
            const filled = { stats: read(), counts: Array.from(mod.symbolCounts.entries()) };
            mod.alerts.splice(0, mod.alerts.length);
            mod.updateSymbolCounts();
            mod.updateStats();
            return { filled, emptied: { stats: read(), counts: mod.symbolCounts.size } };
        }`, list);
        assert.deepEqual(result.filled.stats, {
            'stat-hod-count': '3', 'stat-lod-count': '1', 'stat-vol-count': '1', 'stat-om-count': '1',
            'stat-top-count': '2', 'stat-bot-count': '1', 'stat-sq-count': '1', 'stat-msq-count': '2',
            'stat-fade-count': '1', 'stat-hod-rev-count': '1', 'stat-lod-bnc-count': '2', 'stat-total-count': '17',
        });
        assert.deepEqual(result.filled.counts, [['AAA', 6], ['BBB', 6], ['CCC', 5]]);
        assert.equal(Object.values(result.emptied.stats).every((v) => v === '0'), true);
        assert.equal(result.emptied.counts, 0);
    });
});

describe('open on the charting website', () => {
    test('sends open_tradingview and logs a failure', async () => {
        const result = await h.module(`async (mod, fake) => {
            const first = mod.openTradingView('ABCD');
            fake.resolveNext('open_tradingview', null);
            await first;
            const second = mod.openTradingView('EFGH');
            fake.rejectNext('open_tradingview', 'no browser');
            await second;
            return {
                calls: fake.callsOf('open_tradingview').map((c) => [c.args, c.status]),
                logs: fake.logs.filter((l) => l.text.includes('TradingView')).map((l) => [l.level, l.args]),
            };
        }`);
        assert.deepEqual(result.calls, [[{ symbol: 'ABCD' }, 'resolved'], [{ symbol: 'EFGH' }, 'rejected']]);
        assert.deepEqual(result.logs, [['error', ['Failed to open TradingView:', 'no browser']]]);
    });
});

describe('screenshot', () => {
    test('a table of realistic rows', async () => {
        const list = [
            alertRow({ symbol: 'NVTX', timestamp: iso(NOW_MS - 20000), tier_display: 'A', price: 4.87, move_percent: 18.4,
                volume_display: '412K', volume: 412000, volume_ratio: 6.3, float_display: '3.1M', float_shares: 3100000,
                break_count: 4, acceleration_ratio: 2.6, break_velocity: 1.8, move_from_close: 22.5,
                session_volume_display: '8.4M', vwap_distance_pct: 3.2, country: 'USA', company_name: 'Novatex Biosciences',
                has_breaking_news: true, news_sentiment: 0.82, latest_news_ts: iso(NOW_MS - 4 * MINUTE),
                news_headline: 'Novatex announces positive topline Phase 2 results in rare kidney disorder',
                breaking_news_keywords: ['FDA', 'Phase 2', 'Biotech', 'Trial'], reverse_split_date: iso(NOW_MS - 12 * DAY) }),
            alertRow({ symbol: 'QBIT', alert_type: 'volume_acceleration', alert_type_code: 'V', tier_display: 'B',
                timestamp: iso(NOW_MS - 45000), price: 11.02, move_percent: 6.1, volume_display: '1.2M', volume: 1200000,
                volume_ratio: 3.4, float_display: '42M', float_shares: 42000000, country: 'CAN', company_name: 'Qubitron Systems',
                sector: 'Technology', industry: 'Semiconductors', details: 'Volume 3.4x average', subscription_type: 'sip' }),
            alertRow({ symbol: 'HLTH', alert_type: 'top_reversal', alert_type_code: 'T', tier_display: 'C',
                timestamp: iso(NOW_MS - 70000), price: 2.14, move_percent: -3.2, volume_display: '88K', volume: 88000,
                volume_ratio: 1.4, float_display: '120M', float_shares: 120000000, country: 'ISR',
                reversal_signals: ['Bearish engulfing', 'RSI 78'], details: 'Reversal off 2.31', company_name: 'Helthora Ltd',
                has_breaking_news: true, news_sentiment: -0.75, latest_news_ts: iso(NOW_MS - 50 * MINUTE),
                news_headline: 'Helthora prices $12M registered direct offering', breaking_news_keywords: ['Offering'] }),
            alertRow({ symbol: 'MOON', alert_type: 'squeeze', alert_type_code: 'S', tier_display: 'A',
                timestamp: iso(NOW_MS - 95000), price: 0.8123, move_percent: 41.7, volume_display: '5.6M', volume: 5600000,
                volume_ratio: 9.1, float_display: '850K', float_shares: 850000, country: 'CHN', company_name: 'Moonrise Holdings',
                sector: 'Financial Services', industry: 'Capital Markets', reverse_split_date: iso(NOW_MS - 60 * DAY) }),
            alertRow({ symbol: 'ZETA', alert_type: 'lod_break', alert_type_code: 'L', tier_display: 'B',
                timestamp: iso(NOW_MS - 130000), price: 7.45, move_percent: -8.9, volume_display: '230K', volume: 230000,
                volume_ratio: 2.2, float_display: '18M', float_shares: 18000000, country: 'GB', break_count: 2,
                company_name: 'Zetacore plc', sector: 'Energy', industry: 'Oil & Gas E&P', vwap_distance_pct: -2.1 }),
            alertRow({ symbol: 'RIVN', alert_type: 'micro_squeeze', alert_type_code: 'M', tier_display: 'C',
                timestamp: iso(NOW_MS - 150000), price: 13.61, move_percent: 1.1, volume_display: '640K', volume: 640000,
                volume_ratio: 1.1, float_display: '880M', float_shares: 880000000, company_name: 'Rivana Automotive',
                sector: 'Consumer Cyclical', industry: 'Auto Manufacturers', data_source: 'iex' }),
        ];
        const shown = await h.module(`async (mod, fake, list) => {
            mod.alerts.splice(0, mod.alerts.length, ...list);
            mod.updateSymbolCounts();
            mod.updateStats();
            const body = mod.dom.alertTbody;
            body.replaceChildren();
            for (const alert of list) body.appendChild(mod.createAlertRows(alert));
            const flags = Array.from(body.querySelectorAll('img.flag-icon'));
            await Promise.all(flags.map((img) => img.decode().catch(() => null)));
            return [body.rows.length, flags.filter((img) => img.naturalWidth > 0).length, flags.length];
        }`, list);
        assert.deepEqual(shown, [14, 6, 6], 'rows, flags drawn, flags');
        const file = await h.screenshot('page-alert-rows.png');
        assert.ok(file.endsWith('page-alert-rows.png'));
    });
});
