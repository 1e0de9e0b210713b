// The frame at the window's minimum size and at a large one, read from the
// laid-out page: every header control whole and clickable in every state of
// the connection badge, the symbols header inside the sidebar whatever the
// mute count, long company, sector and industry texts ending in an
// ellipsis inside their cells, and the context menu inside the window
// wherever the right-click lands.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, WINDOW, requireEngine } from './harness.mjs';
import {
    MINUTE, NOW_MS, alertRow, click, emitAlerts, iso, nextFrames, openStarted, settingsRecord,
} from './page-fixtures.mjs';

requireEngine();

const SIZES = [[900, 400], [1600, 1000]];
// Nothing that a user clicks sits closer than this to its neighbour.
const MIN_SPACING_PX = 4;

const LONG_COMPANY = 'Genexis Gene Editing Corporation of Greater Massachusetts Holdings';
const LONG_SECTOR = 'Healthcare Technology Services';
const LONG_INDUSTRY = 'Biotechnology and Life Sciences Tools';
const ALERTS = [
    alertRow({ symbol: 'LONG', timestamp: iso(NOW_MS - MINUTE), company_name: LONG_COMPANY, sector: LONG_SECTOR,
        industry: LONG_INDUSTRY }),
    alertRow({ symbol: 'SHRT', timestamp: iso(NOW_MS - 2 * MINUTE), company_name: 'Abc', sector: 'Energy',
        industry: null }),
    alertRow({ symbol: 'MARK', timestamp: iso(NOW_MS - 3 * MINUTE), company_name: 'Xtra <Special> & "Quoted" Holdings Corp',
        sector: 'Financial Services', industry: 'Capital Markets' }),
];

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.setInnerSize(WINDOW.width, WINDOW.height);
    await h?.stop();
});

// Every control of the header's first row, the heading and the badge: its
// box, whether its own content is cut, and what a click at its centre hits.
const HEADER = `() => {
    const controls = [
        ['heading', document.querySelector('.header h1')],
        ['badge', document.getElementById('connection-status')],
        ['reconnect', document.getElementById('reconnect-btn')],
        ['lookup', document.getElementById('dossier-search-input')],
        ['always on top', document.getElementById('always-on-top').closest('label')],
        ['group', document.getElementById('group-alerts').closest('label')],
        ['pause', document.getElementById('pause-btn')],
        ['clear', document.getElementById('clear-btn')],
        ['settings', document.getElementById('settings-btn')],
    ];
    const items = controls.map(([name, el]) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { name, left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width,
            cut: el.tagName !== 'INPUT' && el.scrollWidth > el.clientWidth,
            hit: hit !== null && (hit === el || el.contains(hit)) };
    });
    const rows = Array.from(document.querySelectorAll('.header-row'), (row) => ({
        height: row.getBoundingClientRect().height, overflow: row.scrollWidth - row.clientWidth }));
    return { items, rows, width: innerWidth, badge: document.getElementById('connection-status').textContent };
}`;

function assertHeaderWhole(header, state) {
    for (const item of header.items) {
        const where = `${item.name} with the badge "${state}" at ${header.width}px`;
        assert.ok(item.left >= 0 && item.right <= header.width,
            `${where}: inside the window (${item.left.toFixed(1)} to ${item.right.toFixed(1)})`);
        assert.equal(item.cut, false, `${where}: its text is whole`);
        assert.equal(item.hit, true, `${where}: a click at its centre reaches it`);
    }
    const sorted = [...header.items].sort((a, b) => a.left - b.left);
    for (let i = 1; i < sorted.length; i++) {
        const space = sorted[i].left - sorted[i - 1].right;
        assert.ok(space >= MIN_SPACING_PX - 0.05,
            `${sorted[i - 1].name} and ${sorted[i].name} with "${state}" at ${header.width}px are ${space.toFixed(1)}px apart`);
    }
    const lookup = header.items.find((item) => item.name === 'lookup');
    assert.ok(lookup.width >= 44, `the lookup field keeps room for a symbol (${lookup.width.toFixed(1)}px)`);
    for (const row of header.rows) {
        assert.ok(row.height < 60, `header rows do not wrap (${row.height}px with "${state}")`);
        assert.ok(row.overflow <= 0, `nothing sticks out of a header row (${row.overflow}px with "${state}")`);
    }
}

// The symbols header and its two buttons, against the sidebar's box.
const SIDEBAR_HEADER = `() => {
    const sidebar = document.querySelector('.symbol-sidebar');
    const s = sidebar.getBoundingClientRect();
    const inner = { left: s.left + sidebar.clientLeft, right: s.left + sidebar.clientLeft + sidebar.clientWidth };
    const box = (el) => { const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, height: r.height, cut: el.scrollWidth > el.clientWidth }; };
    const unmute = document.getElementById('unmute-all-btn');
    return { inner, header: box(document.querySelector('.sidebar-header')),
        title: box(document.querySelector('.sidebar-title')), unmute: box(unmute),
        clear: box(document.getElementById('clear-symbols-btn')), text: unmute.textContent,
        shown: getComputedStyle(unmute).display !== 'none' };
}`;

// The text of a company cell and of a sector and industry cell: the element
// that holds the text, its box against the cell's content box, and what the
// engine does with what does not fit.
const NAME_CELLS = `() => Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-2'), (tr) => {
    const describe = (cell, text) => {
        const c = cell.getBoundingClientRect();
        const cs = getComputedStyle(cell);
        const t = text.getBoundingClientRect();
        const s = getComputedStyle(text);
        return {
            contentRight: c.right - parseFloat(cs.borderRightWidth) - parseFloat(cs.paddingRight),
            left: t.left, right: t.right, width: t.width,
            truncated: text.scrollWidth > text.clientWidth,
            whiteSpace: s.whiteSpace, overflow: s.overflowX, textOverflow: s.textOverflow,
        };
    };
    const company = tr.querySelector('.company-cell');
    const sector = tr.querySelector('.sector-industry');
    return {
        symbol: tr.dataset.symbol,
        company: describe(company, company.querySelector('.company-name')),
        sector: describe(sector, sector.firstElementChild || sector),
    };
})`;

function assertEllipsis(cell, { long, cap }, what) {
    assert.equal(cell.whiteSpace, 'nowrap', `${what}: one line`);
    assert.equal(cell.overflow, 'hidden', `${what}: what does not fit is hidden`);
    assert.equal(cell.textOverflow, 'ellipsis', `${what}: and ends in an ellipsis`);
    assert.ok(cell.right <= cell.contentRight + 0.05,
        `${what}: the text ends inside its cell (${cell.right.toFixed(1)} > ${cell.contentRight.toFixed(1)})`);
    assert.ok(cell.width <= cap + 0.05, `${what}: at most ${cap}px wide (${cell.width.toFixed(1)})`);
    assert.equal(cell.truncated, long, `${what}: ${long ? 'cut, so the ellipsis shows' : 'whole'}`);
}

for (const [width, height] of SIZES) {
    describe(`a ${width} x ${height} window`, () => {
        before(async () => {
            await h.setInnerSize(width, height);
            await openStarted(h, { alerts: ALERTS });
        });

        test('every header control is whole and clickable, whatever the badge shows', async () => {
            const states = [
                ['Disconnected', null],
                ['Reconnecting...', `() => { document.getElementById('reconnect-btn').click(); return true; }`],
                ['WebSocketConnected', `(fake) => fake.emit('connection-status', { connected: true, protocol: 'WebSocket' })`],
                ['QUICConnected', `(fake) => fake.emit('connection-status', { connected: true, protocol: 'QUIC' })`],
                ['Connected', `(fake) => fake.emit('connection-status', { connected: true })`],
            ];
            for (const [state, change] of states) {
                if (change) {
                    await h.page(change);
                }
                const header = await h.page(HEADER);
                assert.equal(header.badge, state);
                assertHeaderWhole(header, state);
            }
            // The settle of the pending reconnect does not change the badge.
            await h.page(`(fake) => fake.resolveNext('reconnect', null)`);
        });

        test('the symbols header stays inside the sidebar for any mute count up to three digits', async () => {
            for (const count of [1, 10, 999]) {
                // All but one muted directly, the last through the context menu as a user mutes.
                await h.module(`(mod, fake, count) => {
                    mod.mutedSymbols.clear();
                    for (let i = 1; i < count; i++) mod.mutedSymbols.add('M' + i);
                    return true; }`, count);
                await h.page(`() => document.querySelector('#symbol-list .symbol-item[data-symbol="SHRT"]')
                    .dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 60, clientY: 60 }))`);
                await click(h, '#ctx-mute');
                const side = await h.page(SIDEBAR_HEADER);
                const where = `with ${count} muted at ${width}px`;
                assert.equal(side.text, `Unmute (${count})`);
                assert.equal(side.shown, true);
                for (const name of ['clear', 'unmute', 'title', 'header']) {
                    const box = side[name];
                    assert.ok(box.left >= side.inner.left - 0.05 && box.right <= side.inner.right + 0.05,
                        `${name} ${where}: inside the sidebar (${box.left.toFixed(1)} to ${box.right.toFixed(1)}, `
                        + `sidebar ${side.inner.left} to ${side.inner.right})`);
                }
                for (const name of ['clear', 'unmute', 'title', 'header']) {
                    assert.equal(side[name].cut, false, `${name} ${where}: whole`);
                }
                assert.equal(side.unmute.top, side.clear.top, `the two buttons ${where}: on one line`);
                assert.equal(side.unmute.height, side.clear.height, `"Unmute (${count})" ${where}: one line of text`);
            }
            // At 400px the sidebar's lower part lies below the main area's edge, where a
            // driver's click would scroll the frame; the button's own click does not.
            await h.page(`() => { document.getElementById('unmute-all-btn').click(); return true; }`);
            const side = await h.page(SIDEBAR_HEADER);
            assert.equal(side.shown, false, 'Unmute all is hidden again');
            const middle = (box) => box.top + box.height / 2;
            assert.ok(Math.abs(middle(side.title) - middle(side.clear)) < 1, 'with nothing muted, the title and Clear share a line');
        });

        test('company, sector and industry texts end in an ellipsis inside their cells', async () => {
            await nextFrames(h);
            const cells = await h.page(NAME_CELLS);
            const bySymbol = Object.fromEntries(cells.map((c) => [c.symbol, c]));
            for (const [symbol, long] of [['LONG', true], ['MARK', true], ['SHRT', false]]) {
                assertEllipsis(bySymbol[symbol].company, { long, cap: 280 }, `the company of ${symbol} at ${width}px`);
            }
            assertEllipsis(bySymbol.LONG.sector, { long: true, cap: 180 }, `the sector of LONG at ${width}px`);
            assertEllipsis(bySymbol.SHRT.sector, { long: false, cap: 180 }, `the sector of SHRT at ${width}px`);
        });

        test('a name is cut at 280px even where its cell is wider', async () => {
            const cell = await h.page(`async () => {
                const head = document.querySelector('th.col-symbol');
                head.style.width = '600px';
                await new Promise((resolve) => requestAnimationFrame(() => resolve()));
                const out = (${NAME_CELLS})().find((c) => c.symbol === 'LONG').company;
                head.style.width = '';
                return out;
            }`);
            assert.ok(cell.contentRight - cell.left > 280, 'the cell is wider than 280px');
            assertEllipsis(cell, { long: true, cap: 280 }, `the company of LONG in a 600px column at ${width}px`);
        });
    });
}

// Where a right-click lands: the point, worked out in the laid-out page, and
// what must be under it; `panes` is the bottom panes' stored height (null
// keeps the default), the least a drag allows letting the table reach low.
const MENU_CASES = [
    { name: 'a pattern item in the bottom pane', panes: null, target: '#pattern-list .pattern-item',
        point: `() => { const r = document.querySelector('#pattern-list .pattern-item').getBoundingClientRect();
            return [r.left + 40, r.top + r.height / 2]; }` },
    { name: 'the lowest alert row in sight, the bottom panes at their least height', panes: 100,
        target: '#alert-tbody tr', point: `() => { const r = document.querySelector('.table-container').getBoundingClientRect();
            return [r.left + 200, r.bottom - 6]; }` },
    { name: 'an alert row at the right edge', panes: null, target: '#alert-tbody tr',
        point: `() => { const r = document.querySelector('#alert-tbody tr').getBoundingClientRect();
            return [innerWidth - 16, r.top + r.height / 2]; }` },
];
const MENU_SYMBOLS = Array.from({ length: 14 }, (_, i) => `M${i}`);

// Right-clicks at the point on what lies there and reads the open menu: its
// box, the window, what a click at the centre of its last shown entry hits,
// and the heights of its shown entries, which are one line each unless an
// edge narrowed the menu.
const RIGHT_CLICK_MENU = `(fake, x, y, target) => {
    const under = document.elementFromPoint(x, y);
    const on = under && under.closest(target);
    if (!on) return { on: null };
    under.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 2 }));
    const menu = document.getElementById('context-menu');
    const entries = Array.from(menu.querySelectorAll('.context-menu-item')).filter((e) => e.getBoundingClientRect().height > 0);
    const last = entries[entries.length - 1];
    const e = last.getBoundingClientRect();
    const hit = document.elementFromPoint(e.left + e.width / 2, e.top + e.height / 2);
    const m = menu.getBoundingClientRect();
    return { on: on.dataset.symbol, open: !menu.classList.contains('hidden'), last: last.id, hit: hit && hit.id,
        heights: entries.map((entry) => entry.getBoundingClientRect().height),
        box: { left: m.left, top: m.top, right: m.right, bottom: m.bottom, width: m.width, height: m.height },
        window: [innerWidth, innerHeight] };
}`;

for (const [width, height] of SIZES) {
    describe(`the context menu in a ${width} x ${height} window`, () => {
        before(async () => {
            await h.setInnerSize(width, height);
        });

        for (const c of MENU_CASES) {
            test(`on ${c.name}: at the pointer where it fits, else moved just enough to lie wholly inside`, async () => {
                await openStarted(h, { settings: settingsRecord({ bottom_panes_height: c.panes }) });
                // The start-up tip shares the menu's stacking level and comes later, so
                // for its first seconds it lies above a menu at the bottom centre.
                await click(h, '#startup-tip-close');
                await h.tick(300);
                await emitAlerts(h, MENU_SYMBOLS.map((symbol, i) => alertRow({ symbol, timestamp: iso(NOW_MS - i * MINUTE) })));
                await h.page(`(fake, t) => fake.emit('new-pattern', { symbol: 'PAT', pattern_type: 'bull_flag',
                    direction: 'long', entry_price: 5, stop_loss: 4, target: 7, tier: 'A', confidence: 0.8,
                    timestamp: t, timeframe: '5m', notes: null })`, iso(NOW_MS));
                await nextFrames(h);
                const [x, y] = await h.page(c.point);
                const menu = await h.page(RIGHT_CLICK_MENU, x, y, c.target);
                const where = `${c.name} at ${width} x ${height}, pointer (${x.toFixed(0)}, ${y.toFixed(0)})`;
                assert.notEqual(menu.on, null, `${where}: the point lies on ${c.target}`);
                assert.equal(menu.open, true, `${where}: the menu opens`);
                assert.equal(menu.hit, menu.last, `${where}: a click at the centre of ${menu.last} reaches it`);
                const { box } = menu;
                const [innerW, innerH] = menu.window;
                assert.ok(box.left >= 0 && box.top >= 0 && box.right <= innerW + 0.05 && box.bottom <= innerH + 0.05,
                    `${where}: the menu (${box.left.toFixed(1)}, ${box.top.toFixed(1)}) to (${box.right.toFixed(1)}, `
                    + `${box.bottom.toFixed(1)}) lies inside the ${innerW} x ${innerH} window`);
                assert.deepEqual(menu.heights, menu.heights.map(() => menu.heights[0]),
                    `${where}: every entry is one line, the menu ${box.width.toFixed(1)}px wide`);
                assert.ok(Math.abs(box.left - Math.max(0, Math.min(x, innerW - box.width))) < 1
                    && Math.abs(box.top - Math.max(0, Math.min(y, innerH - box.height))) < 1,
                    `${where}: the menu at (${box.left.toFixed(1)}, ${box.top.toFixed(1)}) sits at the pointer, `
                    + 'moved no more than it must');
            });
        }
    });
}
