// The page document as it loads: every element the script relies on, its
// texts and initial state, the frame layout and the looks that carry meaning.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, WINDOW, requireEngine } from './harness.mjs';

requireEngine();

const VERSION = '0.9.283 (1a2b3c4d)';

// Every element with an id, and what the page promises about it at load.
const btn = (className, text, extra = {}) => ({ tag: 'button', className, text, ...extra });
const checkbox = (checked, label, labelClass) => ({ tag: 'input', type: 'checkbox', checked, label, labelClass });
const pill = (pillClass, text) => ({ tag: 'input', type: 'checkbox', checked: true, pillClass: `pill ${pillClass}`, label: text });
const radio = (value, text, checked) => ({
    tag: 'input', type: 'radio', name: 'float-filter', value, checked, pillClass: 'pill pill-float', label: text,
});
const stat = (countClass) => ({ tag: 'span', className: countClass ? `stat-count ${countClass}` : 'stat-count', text: '0' });
const menuItem = (text) => ({ tag: 'div', className: 'context-menu-item', text });

const ELEMENTS = {
    'connection-status': { tag: 'span', className: 'status disconnected', text: 'Disconnected' },
    'reconnect-btn': btn('btn btn-small', 'Reconnect', { title: 'Reconnect to WebSocket' }),
    'dossier-search-input': {
        tag: 'input', type: 'text', className: 'dossier-search', placeholder: 'Symbol lookup...',
        autocomplete: 'off', spellcheck: 'false', wrapperClass: 'dossier-search-wrapper',
    },
    'always-on-top': checkbox(false, 'Always on Top', 'toggle'),
    'group-alerts': checkbox(false, 'Group', 'toggle'),
    'pause-btn': btn('btn', 'Pause'),
    'clear-btn': btn('btn', 'Clear'),
    'settings-btn': btn('btn', 'Settings'),

    'stat-hod-count': stat('stat-hod'),
    'stat-lod-count': stat('stat-lod'),
    'stat-vol-count': stat('stat-vol'),
    'stat-om-count': stat('stat-om'),
    'stat-top-count': stat('stat-top'),
    'stat-bot-count': stat('stat-bot'),
    'stat-sq-count': stat('stat-sq'),
    'stat-msq-count': stat('stat-msq'),
    'stat-fade-count': stat('stat-fade'),
    'stat-hod-rev-count': stat('stat-hod-rev'),
    'stat-lod-bnc-count': stat('stat-lod-bnc'),
    'stat-total-count': stat(null),

    'filters-all-btn': btn('btn btn-tiny', 'All'),
    'filters-clear-btn': btn('btn btn-tiny', 'Clear'),
    'filter-tier-a': pill('pill-tier-a', 'A'),
    'filter-tier-b': pill('pill-tier-b', 'B'),
    'filter-tier-c': pill('pill-tier-c', 'C'),
    'filter-hod': pill('pill-hod', 'HOD'),
    'filter-lod': pill('pill-lod', 'LOD'),
    'filter-vol': pill('pill-vol', 'VOL'),
    'filter-om': pill('pill-om', 'OM'),
    'filter-top': pill('pill-top', 'TOP'),
    'filter-bot': pill('pill-bot', 'BOT'),
    'filter-squeeze': pill('pill-sq', 'SQ'),
    'filter-msq': pill('pill-msq', 'MSQZ'),
    'filter-fade': pill('pill-fade', 'FADE'),
    'filter-hod-rev': pill('pill-hod-rev', 'HODR'),
    'filter-lod-bnc': pill('pill-lod-bnc', 'LODB'),
    'filter-float-10m': radio('10000000', '10M', false),
    'filter-float-20m': radio('20000000', '20M', false),
    'filter-float-50m': radio('50000000', '50M', false),
    'filter-float-off': radio('0', 'OFF', true),
    'unmute-all-btn': btn('btn btn-tiny', 'Unmute', { title: 'Unmute all symbols', inlineDisplay: 'none' }),
    'clear-symbols-btn': btn('btn btn-tiny', 'Clear'),
    'symbol-search-input': { tag: 'input', type: 'text', placeholder: 'Search...', autocomplete: 'off', wrapperClass: 'symbol-search' },
    'symbol-list': { tag: 'div', className: 'symbol-list', children: 0 },

    'active-filter-banner': { tag: 'div', className: 'active-filter-banner hidden' },
    'filter-banner-text': { tag: 'span', text: '' },
    'filter-banner-clear': btn('banner-btn', 'Clear', { title: 'Clear float filter' }),
    'filter-banner-dismiss': btn('banner-btn banner-dismiss', '×', { title: 'Dismiss' }),
    'alert-tbody': { tag: 'tbody', children: 0 },

    'resize-handle-h': { tag: 'div', className: 'resize-handle resize-handle-h' },
    'resize-handle-v': { tag: 'div', className: 'resize-handle resize-handle-v' },
    'bottom-panes': { tag: 'div', className: 'bottom-panes' },
    'pattern-pane': { tag: 'div', className: 'pattern-pane' },
    'filter-patterns-by-symbol': checkbox(true, 'Filter', 'toggle-small'),
    'pattern-connection-status': { tag: 'span', className: 'status disconnected small', text: 'Disconnected' },
    'pattern-list': { tag: 'div', className: 'pattern-list', children: 0 },
    'news-pane': { tag: 'div', className: 'news-pane' },
    'filter-news-by-symbol': checkbox(true, 'Filter', 'toggle-small'),
    'pause-news': checkbox(false, 'Pause', 'toggle-small'),
    'news-connection-status': { tag: 'span', className: 'status disconnected small', text: 'Disconnected' },
    'news-list': { tag: 'div', className: 'news-list', tabindex: '0', children: 0 },

    'settings-modal': { tag: 'div', className: 'modal hidden' },
    'settings-close': btn('modal-close', '×'),
    'settings-form': { tag: 'form' },
    'settings-cancel': btn('btn', 'Cancel', { type: 'button' }),
    'api-url': { tag: 'input', type: 'text', placeholder: 'https://api.vornhale.example', label: 'API Base URL',
        hint: 'WebSocket and REST endpoints are derived from this URL' },
    'protocol': { tag: 'select', label: 'Protocol', options: [['ws', 'WebSocket'], ['quic', 'QUIC']] },
    'quic-url': { tag: 'input', type: 'text', placeholder: 'quic://api.vornhale.example:4433', label: 'QUIC URL',
        hint: 'Used when Protocol is set to QUIC' },
    'api-key': { tag: 'input', type: 'password', placeholder: 'Enter API key for authentication',
        label: 'API Key (optional)', hint: 'Leave empty if authentication is not required' },
    'apikey-toggle': btn(undefined, '👁', { type: 'button', title: 'Show/hide key' }),
    'min-tier': { tag: 'select', label: 'Minimum Quality Tier',
        options: [['A', 'A (Best only)'], ['B', 'B (A + B)'], ['C', 'C (All alerts)']] },
    'max-alerts': { tag: 'input', type: 'number', min: '100', max: '5000', step: '100', label: 'Maximum Alerts' },
    'startup-alerts-limit': { tag: 'input', type: 'number', min: '0', max: '200', step: '10', label: 'Startup Alert History' },
    'startup-news-limit': { tag: 'input', type: 'number', min: '0', max: '200', step: '10', label: 'Startup News History' },
    'audio-alerts': { tag: 'input', type: 'checkbox', label: 'Audio Alerts (Tier A)', labelClass: 'toggle-inline' },
    'alert-sound': { tag: 'select', label: 'Alert Sound',
        options: [['beep', 'Beep (Default)'], ['chime', 'Chime'], ['ding', 'Ding'], ['blip', 'Blip'], ['alert', 'Alert']] },
    'sound-volume': { tag: 'input', type: 'range', min: '0', max: '100', step: '1', value: '30', label: 'Volume' },
    'volume-display': { tag: 'span', text: '30%' },
    'test-sound-btn': btn('btn btn-small', 'Test Sound', { type: 'button' }),
    'float-color-scheme': { tag: 'select', label: 'Float Colors', options: [
        ['green-yellow-red', 'Green → Yellow → Red (classic)'], ['green-cyan-red', 'Green → Cyan → Red (cool)']] },
    'volume-color-scheme': { tag: 'select', label: 'Volume Ratio Colors', options: [
        ['yellow-red', 'Yellow → Red (classic)'], ['orange-magenta', 'Orange → Magenta (vibrant)']] },

    'context-menu': { tag: 'div', className: 'context-menu hidden' },
    'ctx-symbol-details': menuItem('Symbol Details'),
    'ctx-mute': menuItem('Mute Symbol'),
    'ctx-tradingview': menuItem('Open TradingView'),
    'ctx-copy': menuItem('Copy Symbol'),
    'ctx-add-pattern': menuItem('Add to Pattern Watchlist'),
    'ctx-remove-pattern': menuItem('Remove from Pattern Watchlist'),

    'news-modal': { tag: 'div', className: 'modal hidden' },
    'news-modal-headline': { tag: 'h2', text: 'News Article' },
    'news-modal-close': btn('modal-close', '×'),
    'news-modal-source': { tag: 'span', className: 'news-source-badge', text: '' },
    'news-modal-symbols': { tag: 'span', className: 'news-symbols', text: '' },
    'news-modal-time': { tag: 'span', className: 'news-time', text: '' },
    'news-modal-content': { tag: 'div', className: 'news-content', text: 'Loading...' },
    'news-modal-url': { tag: 'a', className: 'btn', text: 'Open Original', target: '_blank' },

    'startup-tip': { tag: 'div', className: 'startup-tip', inlineDisplay: 'none' },
    'startup-tip-close': btn('startup-tip-close', '×', { title: 'Dismiss' }),

    'dossier-panel': { tag: 'div', className: 'dossier-panel hidden' },
    'dossier-symbol-title': { tag: 'h2', text: 'Symbol Details' },
    'dossier-close': btn('modal-close', '×'),
    'dossier-loading': { tag: 'div', className: 'dossier-loading', text: 'Loading...' },
    'dossier-content': { tag: 'div', className: 'dossier-content', inlineDisplay: 'none' },
    'dossier-chart': { tag: 'div', children: 0 },
    'dossier-chart-status': { tag: 'div', text: '' },
    'dossier-profile': { tag: 'div', className: 'dossier-profile-grid', children: 0 },
    'dossier-alert-count': { tag: 'span', className: 'dossier-count', text: '' },
    'dossier-alerts': { tag: 'div', className: 'dossier-list', children: 0 },
    'dossier-load-more-alerts': btn('btn btn-small dossier-load-more', 'Load More Alerts', { inlineDisplay: 'none' }),
    'dossier-news-count': { tag: 'span', className: 'dossier-count', text: '' },
    'dossier-news': { tag: 'div', className: 'dossier-list', children: 0 },
    'dossier-load-more-news': btn('btn btn-small dossier-load-more', 'Load More News', { inlineDisplay: 'none' }),

    'chart-preview': { tag: 'div', className: 'chart-preview', inlineDisplay: 'none', children: 0 },
    'version-badge': { tag: 'span', text: `v${VERSION}` },
};

// Reads, for every element with an id, the facts the table above speaks of.
const DESCRIBE_ELEMENTS = `() => {
    const out = {};
    const duplicates = [];
    for (const el of document.querySelectorAll('[id]')) {
        if (out[el.id]) duplicates.push(el.id);
        const info = { tag: el.tagName.toLowerCase(), text: el.textContent.trim(), children: el.children.length,
            inlineDisplay: el.style.display };
        for (const a of ['class', 'title', 'type', 'placeholder', 'autocomplete', 'spellcheck', 'name', 'min', 'max',
                         'step', 'tabindex', 'target']) {
            if (el.hasAttribute(a)) info[a === 'class' ? 'className' : a] = el.getAttribute(a);
        }
        if (el.tagName === 'INPUT') {
            info.checked = el.checked;
            info.value = el.value;
            const pill = el.parentElement.querySelector('.pill');
            if (pill) info.pillClass = pill.className;
            info.wrapperClass = el.parentElement.className;
        }
        if (el.tagName === 'SELECT') info.options = Array.from(el.options, (o) => [o.value, o.textContent]);
        const label = el.closest('label') || (el.labels && el.labels[0]);
        if (label) {
            info.label = label.textContent.trim();
            info.labelClass = label.className;
        }
        const hint = el.closest('.form-group') && el.closest('.form-group').querySelector('.form-hint');
        if (hint) info.hint = hint.textContent;
        out[el.id] = info;
    }
    return { elements: out, duplicates };
}`;

function pick(actual, keys) {
    return Object.fromEntries(keys.map((k) => [k, actual[k]]));
}

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

describe('page document', () => {
    before(async () => {
        await h.open({ replies: { get_version: { value: VERSION } } });
        await h.waitFor(`() => document.getElementById('version-badge').textContent !== ''`, { message: 'version badge' });
    });

    test('document head, scripts and no faults on load', async () => {
        const doc = await h.page(`(fake) => ({
            lang: document.documentElement.lang,
            charset: document.characterSet,
            viewport: document.querySelector('meta[name=viewport]').content,
            title: document.title,
            styles: Array.from(document.querySelectorAll('link[rel=stylesheet]'), (l) => l.getAttribute('href')),
            bodyScripts: Array.from(document.body.querySelectorAll('script'),
                (s) => [s.getAttribute('src'), s.getAttribute('type'), s.textContent.trim() !== '']),
            chartLibrary: typeof window.LightweightCharts === 'object' && typeof LightweightCharts.createChart,
            heading: document.querySelector('header.header h1').textContent,
            errors: fake.errors,
            violations: fake.cspViolations,
        })`);
        assert.deepEqual(doc, {
            lang: 'en',
            charset: 'UTF-8',
            viewport: 'width=device-width, initial-scale=1.0',
            title: 'vornhale Monitor',
            styles: ['styles.css'],
            bodyScripts: [['lightweight-charts.js', null, false], ['main.js', 'module', false], [null, null, true]],
            chartLibrary: 'function',
            heading: 'vornhale Monitor',
            errors: [],
            violations: [],
        });
    });

    test('every element with an id, its texts and initial state', async () => {
        const { elements, duplicates } = await h.page(DESCRIBE_ELEMENTS);
        assert.deepEqual(duplicates, [], 'ids are unique');
        assert.deepEqual(Object.keys(elements).sort(), Object.keys(ELEMENTS).sort(), 'the set of ids');
        for (const [id, expected] of Object.entries(ELEMENTS)) {
            assert.deepEqual(pick(elements[id], Object.keys(expected)), expected, `element #${id}`);
        }
    });

    test('fixed texts and structure of the regions', async () => {
        const regions = await h.page(`() => {
            const texts = (sel, root = document) => Array.from(root.querySelectorAll(sel), (e) => e.textContent.trim());
            return {
                timeButtons: Array.from(document.querySelectorAll('.time-range-buttons .time-btn'),
                    (b) => [b.dataset.range, b.textContent, b.classList.contains('active')]),
                timeLabel: texts('.time-range-filter-header .filter-label'),
                statLines: Array.from(document.querySelectorAll('.stats-bar-header .stats-row'), (row) =>
                    Array.from(row.children, (c) => c.classList.contains('stat-separator') ? '|' :
                        c.querySelector('.stat-label').textContent + ' ' + c.querySelector('.stat-values').textContent)),
                heads: Array.from(document.querySelectorAll('.alert-table thead th'), (th) => [
                    th.className, th.dataset.sort, th.firstChild.textContent, th.title,
                    th.lastElementChild.className, th.lastElementChild.textContent]),
                filterTitle: texts('.filter-section-header .filter-section-title'),
                filterRows: texts('.filter-row .filter-row-label'),
                sidebarTitle: texts('.sidebar-header .sidebar-title'),
                paneTitles: texts('.pane-header .pane-title'),
                menu: Array.from(document.getElementById('context-menu').children,
                    (c) => c.className === 'context-menu-separator' ? '---' : c.id),
                settingsSections: texts('#settings-form .settings-section > h3'),
                settingsHeading: texts('#settings-modal .modal-header h2'),
                saveButton: Array.from(document.querySelectorAll('#settings-form .modal-footer button'),
                    (b) => [b.type, b.className, b.textContent]),
                tip: [document.querySelector('.startup-tip-icon').textContent,
                    Array.from(document.querySelector('.startup-tip-text').childNodes,
                        (n) => (n.nodeName === 'STRONG' ? '*' : '') + n.textContent)],
                chartButtons: Array.from(document.querySelectorAll('.chart-timeframe-buttons .chart-tf-btn'),
                    (b) => [b.dataset.tf, b.textContent, b.classList.contains('active')]),
                dossierHeadings: texts('#dossier-content .dossier-section h3'),
                badgeStyle: document.getElementById('version-badge').getAttribute('style'),
            };
        }`);
        assert.deepEqual(regions.timeButtons, [['5', '5m', false], ['15', '15m', false], ['60', '1h', false], ['0', 'All', true]]);
        assert.deepEqual(regions.timeLabel, ['Time:']);
        assert.deepEqual(regions.statLines, [
            ['HOD/LOD 0/0', '|', 'VOL 0', '|', 'OM 0'],
            ['TOP/BOT 0/0', '|', 'SQ 0/0', '|', 'Fade 0', '|', 'HODR/LODB 0/0', '|', 'ALL 0'],
        ]);
        assert.deepEqual(regions.heads, [
            ['sortable col-time', 'time', 'Time', '', 'sort-icon', ''],
            ['sortable col-type', 'type', 'Type', '', 'sort-icon', ''],
            ['sortable col-symbol', 'symbol', 'Symbol', '', 'sort-icon', ''],
            ['sortable col-price', 'price', 'Price', '', 'sort-icon', ''],
            ['sortable col-volume', 'volume', '30s Vol', '30-second window volume', 'sort-icon', ''],
            ['sortable col-float', 'float', 'Float', '', 'sort-icon', ''],
            ['sortable col-split', 'split', 'R/S', '', 'sort-icon', ''],
            ['sortable col-tier', 'tier', 'Tier', '', 'sort-icon', ''],
        ]);
        assert.deepEqual(regions.filterTitle, ['Filters']);
        assert.deepEqual(regions.filterRows, ['Tier', 'Type', '', 'Float']);
        assert.deepEqual(regions.sidebarTitle, ['Symbols']);
        assert.deepEqual(regions.paneTitles, ['Pattern Alerts', 'News']);
        assert.deepEqual(regions.menu, ['ctx-symbol-details', '---', 'ctx-mute', 'ctx-tradingview', 'ctx-copy', '---',
            'ctx-add-pattern', 'ctx-remove-pattern']);
        assert.deepEqual(regions.settingsSections, ['Connection', 'Display', 'Sound', 'Colors']);
        assert.deepEqual(regions.settingsHeading, ['Settings']);
        assert.deepEqual(regions.saveButton, [['button', 'btn', 'Cancel'], ['submit', 'btn btn-primary', 'Save']]);
        assert.deepEqual(regions.tip, ['ℹ', ['*Volume note:', ' HOD, LOD, and VOL alerts show ', '*30-second',
            ' window volume. TOP and BOT reversals show ', '*1-minute', ' candle volume.']]);
        assert.deepEqual(regions.chartButtons, [['5s', '5s', true], ['1m', '1m', false], ['D', 'D', false]]);
        assert.deepEqual(regions.dossierHeadings, ['Chart', 'Profile', 'Alert History', 'News History']);
        assert.match(regions.badgeStyle, /position: fixed; bottom: 2px; right: 6px; opacity: 0\.3; font-size: 10px; color: #888; z-index: 9999;/);
    });

    test('frame layout fills the window without scrolling', async () => {
        const frame = await h.page(`() => {
            const box = (sel) => document.querySelector(sel).getBoundingClientRect().toJSON();
            const style = (sel) => getComputedStyle(document.querySelector(sel));
            return {
                doc: [document.documentElement.scrollHeight, innerHeight],
                bodyOverflow: style('body').overflow,
                app: box('.app'),
                sidebar: box('.symbol-sidebar'),
                table: box('.table-container'),
                tableOverflow: [style('.table-container').overflowY, style('.table-container').overflowX],
                handleH: [box('#resize-handle-h').height, style('#resize-handle-h').cursor],
                handleTop: box('#resize-handle-h').top,
                symbolList: box('#symbol-list'),
                handleV: [box('#resize-handle-v').width, style('#resize-handle-v').cursor],
                panes: box('#bottom-panes'),
                pattern: box('#pattern-pane'),
                news: box('#news-pane'),
                headerRows: Array.from(document.querySelectorAll('.header-row'), (r) => r.getBoundingClientRect().height),
                headZ: getComputedStyle(document.querySelector('.alert-table th')).zIndex,
            };
        }`);
        assert.equal(frame.doc[0], frame.doc[1], 'the document is exactly as tall as the window');
        assert.equal(frame.bodyOverflow, 'hidden');
        assert.equal(frame.app.height, WINDOW.height);
        assert.equal(frame.sidebar.width, 150);
        assert.equal(frame.table.left, 150);
        assert.equal(frame.table.right, WINDOW.width);
        assert.deepEqual(frame.tableOverflow, ['auto', 'hidden']);
        // The table container and the symbol list take their size from the
        // frame, not from what they hold (both contain their own layout).
        assert.equal(frame.table.top, frame.sidebar.top);
        assert.equal(frame.table.bottom, frame.handleTop);
        assert.equal(frame.sidebar.bottom, frame.handleTop);
        assert.equal(frame.symbolList.bottom, frame.sidebar.bottom);
        assert.ok(frame.symbolList.height > 100, `the symbol list fills the sidebar (${frame.symbolList.height}px)`);
        assert.deepEqual(frame.handleH, [4, 'ns-resize']);
        assert.deepEqual(frame.handleV, [4, 'ew-resize']);
        assert.equal(frame.panes.height, 200);
        assert.equal(frame.panes.bottom, WINDOW.height);
        // Layout works in 1/64 px, so a third is as near as that allows.
        assert.ok(Math.abs(frame.pattern.width - (WINDOW.width - 4) / 3) < 0.05, 'the pattern pane starts with a third');
        assert.ok(Math.abs(frame.news.width - (WINDOW.width - 4) * 2 / 3) < 0.05);
        assert.equal(frame.headZ, '10');
        for (const height of frame.headerRows) {
            assert.ok(height < 60, `header rows do not wrap (${height}px)`);
        }
    });

    test('bottom panes stay between 100 and 600 pixels whatever height is set', async () => {
        const heights = await h.page(`() => {
            const panes = document.getElementById('bottom-panes');
            const out = [];
            for (const h of ['50px', '350px', '900px']) {
                panes.style.height = h;
                out.push(panes.getBoundingClientRect().height);
            }
            panes.style.height = '';
            return out;
        }`);
        assert.deepEqual(heights, [100, 350, 600]);
    });

    test('table head stays visible while the body scrolls', async () => {
        const result = await h.module(`(mod) => {
            const body = mod.dom.alertTbody;
            for (let i = 0; i < 60; i++) {
                body.appendChild(mod.createAlertRows({ symbol: 'T' + i, timestamp: '2025-01-15T14:30:05Z',
                    alert_type: 'hod_break', price: 1, move_percent: 1, volume_ratio: 1, tier_display: 'C' }));
            }
            const container = document.querySelector('.table-container');
            container.scrollTop = 2000;
            const head = document.querySelector('.alert-table th').getBoundingClientRect().top;
            const result = [container.scrollTop > 0, head, container.getBoundingClientRect().top];
            container.scrollTop = 0;
            body.replaceChildren();
            return result;
        }`);
        assert.equal(result[0], true, 'the container scrolled');
        assert.equal(result[1], result[2], 'the head sits at the top of the container');
    });

    test('stacking order of the overlays', async () => {
        const z = await h.page(`() => {
            const zOf = (sel) => getComputedStyle(document.querySelector(sel)).zIndex;
            return [zOf('.alert-table th'), zOf('#settings-modal'), zOf('#news-modal'), zOf('#dossier-panel'),
                zOf('#context-menu'), zOf('#startup-tip'), zOf('#version-badge'), zOf('#chart-preview')];
        }`);
        assert.deepEqual(z, ['10', '100', '100', '150', '1000', '1000', '9999', '10000']);
    });

    test('hidden overlays are not displayed; the dossier waits off the right edge and slides in', async () => {
        const hidden = await h.page(`() => ['#settings-modal', '#news-modal', '#context-menu', '#active-filter-banner',
            '#startup-tip', '#chart-preview', '#dossier-content']
            .map((sel) => getComputedStyle(document.querySelector(sel)).display)`);
        assert.deepEqual(hidden, ['none', 'none', 'none', 'none', 'none', 'none', 'none']);

        const offscreen = await h.page(`() => {
            const panel = document.getElementById('dossier-panel');
            const s = getComputedStyle(panel);
            return [s.display, panel.getBoundingClientRect().left, innerWidth, s.transitionDuration,
                s.transitionTimingFunction];
        }`);
        assert.equal(offscreen[0], 'flex', 'the hidden panel is still displayed');
        assert.ok(offscreen[1] >= offscreen[2], 'the hidden panel sits beyond the right edge');
        assert.deepEqual(offscreen.slice(3), ['0.2s', 'ease-out']);

        await h.page(`() => { document.getElementById('dossier-panel').classList.remove('hidden'); }`);
        const shown = await h.waitFor(`() => {
            const r = document.getElementById('dossier-panel').getBoundingClientRect();
            return Math.abs(r.right - innerWidth) < 0.5 && [r.left, r.width];
        }`, { message: 'the dossier to slide in' });
        assert.ok(Math.abs(shown[1] - 600) < 0.5, `half of a 1200px window, got ${shown[1]}`);
        await h.page(`() => { document.getElementById('dossier-panel').classList.add('hidden'); }`);
    });

    test('the hover preview lets pointer events through', async () => {
        const pointer = await h.page(`() => getComputedStyle(document.getElementById('chart-preview')).pointerEvents`);
        assert.equal(pointer, 'none');
    });

    test('state classes carry their looks', async () => {
        const looks = await h.page(`async () => {
            // Colours and opacities of live controls ease in; read them after the transitions end.
            // A loaded machine can stretch a transition, so wait for every running one to
            // finish (bounded) rather than for a fixed time.
            const settled = async () => {
                await new Promise((resolve) => requestAnimationFrame(() => resolve()));
                const running = document.getAnimations().map((a) => a.finished.catch(() => {}));
                await Promise.race([Promise.all(running), new Promise((resolve) => setTimeout(resolve, 3000))]);
            };
            const probe = (html, sel) => {
                const host = document.createElement('div');
                host.innerHTML = html;
                document.body.appendChild(host);
                const el = sel ? host.querySelector(sel) : host.firstElementChild;
                const s = getComputedStyle(el);
                const out = { color: s.color, background: s.backgroundColor, opacity: s.opacity,
                    display: s.display, animation: s.animationName, decoration: s.textDecorationLine };
                host.remove();
                return out;
            };
            const table = (cls, inner) => '<table class="alert-table"><tbody><tr class="' + cls + '">' + inner + '</tr></tbody></table>';
            const head = document.querySelector('th[data-sort=tier]');
            head.classList.add('sorted', 'desc');
            await settled();
            const sorted = [getComputedStyle(head).color, getComputedStyle(head.querySelector('.sort-icon'), '::after').content,
                getComputedStyle(head.querySelector('.sort-icon')).opacity];
            head.classList.remove('desc');
            sorted.push(getComputedStyle(head.querySelector('.sort-icon'), '::after').content);
            head.classList.remove('sorted');
            await settled();
            sorted.push(getComputedStyle(head.querySelector('.sort-icon')).opacity);

            const timeButton = document.querySelector('.time-btn.active');
            const pause = document.getElementById('pause-btn');
            pause.classList.add('paused');
            await settled();
            const paused = getComputedStyle(pause);
            const pausedLook = [paused.backgroundColor, paused.color];
            pause.classList.remove('paused');
            const unchecked = document.getElementById('filter-hod');
            unchecked.checked = false;
            await settled();
            const pillOpacity = getComputedStyle(unchecked.nextElementSibling).opacity;
            unchecked.checked = true;
            await settled();
            return {
                sorted,
                activeTime: [getComputedStyle(timeButton).backgroundColor, getComputedStyle(timeButton).color],
                pausedLook,
                pillOpacity,
                pillChecked: getComputedStyle(unchecked.nextElementSibling).opacity,
                rowA: probe(table('tier-a alert-row-1', '<td class="symbol">X</td>'), 'tr'),
                rowB: probe(table('tier-b alert-row-1', '<td class="symbol">X</td>'), 'tr'),
                rowC: probe(table('tier-c alert-row-1', '<td class="symbol">X</td>'), 'tr'),
                symbolA: probe(table('tier-a alert-row-1', '<td class="symbol">X</td>'), 'td'),
                symbolB: probe(table('tier-b alert-row-1', '<td class="symbol">X</td>'), 'td'),
                symbolC: probe(table('tier-c alert-row-1', '<td class="symbol">X</td>'), 'td'),
                newRow: probe(table('tier-c alert-row-1 new-row', '<td>X</td>'), 'tr'),
                badgeA: probe('<span class="tier-badge tier-a">A</span>'),
                badgeB: probe('<span class="tier-badge tier-b">B</span>'),
                badgeC: probe('<span class="tier-badge tier-c">C</span>'),
                patternFade: probe('<span class="pattern-tier tier-fade">F</span>'),
                ratioHighOm: probe('<span class="volume-ratio ratio-high-om">x</span>'),
                ratioMediumOm: probe('<span class="volume-ratio ratio-medium-om">x</span>'),
                ratioHighYr: probe('<span class="volume-ratio ratio-high-yr">x</span>'),
                ratioMediumYr: probe('<span class="volume-ratio ratio-medium-yr">x</span>'),
                ratioWithoutBase: probe('<span class="details"><span class="ratio-high-yr">x</span></span>', '.ratio-high-yr'),
                floatLowGcr: probe('<span class="float float-low-gcr">x</span>'),
                floatLowGyr: probe('<span class="float float-low-gyr">x</span>'),
                floatTinyGyr: probe('<span class="float float-tiny-gyr">x</span>'),
                floatHighGcr: probe('<span class="float float-high-gcr">x</span>'),
                floatNormal: probe('<span class="float float-normal">x</span>'),
                moveUp: probe('<span class="move positive">x</span>'),
                moveDown: probe('<span class="move negative">x</span>'),
                bareNegative: probe('<span class="details"><span class="negative">x</span></span>', '.negative'),
                connected: probe('<span class="status connected">x</span>'),
                disconnected: probe('<span class="status disconnected">x</span>'),
                reconnecting: probe('<span class="status reconnecting">x</span>'),
                muted: probe('<div class="symbol-item muted">x</div>'),
                selected: probe('<div class="symbol-item selected">x</div>'),
                hiddenBanner: probe('<div class="active-filter-banner hidden">x</div>'),
                hodBadge: probe('<span class="type-badge type-hod">x</span>'),
                hodStat: probe('<span class="stat-count stat-hod">0</span>'),
                hodPill: probe('<span class="pill pill-hod">x</span>'),
                dragging: probe('<div class="resize-handle dragging"></div>'),
                hiding: probe('<div class="startup-tip hiding"></div>'),
            };
        }`);
        const green = 'rgb(34, 197, 94)';
        const red = 'rgb(239, 68, 68)';
        const accent = 'rgb(59, 130, 246)';
        assert.deepEqual(looks.sorted, [accent, '"▼"', '1', '"▲"', '0']);
        assert.deepEqual(looks.activeTime, [accent, 'rgb(255, 255, 255)']);
        assert.deepEqual(looks.pausedLook, [red, 'rgb(255, 255, 255)']);
        assert.equal(looks.pillOpacity, '0.3');
        assert.equal(looks.pillChecked, '1');
        assert.equal(looks.rowA.background, 'rgba(34, 197, 94, 0.1)');
        assert.equal(looks.rowB.background, 'rgba(234, 179, 8, 0.1)');
        assert.equal(looks.rowC.background, 'rgba(0, 0, 0, 0)');
        assert.equal(looks.symbolA.color, green);
        assert.equal(looks.symbolB.color, 'rgb(234, 179, 8)');
        assert.equal(looks.symbolC.color, 'rgb(228, 228, 231)');
        assert.equal(looks.newRow.animation, 'flash-in');
        assert.deepEqual([looks.badgeA.color, looks.badgeA.background], ['rgb(0, 0, 0)', green]);
        assert.deepEqual([looks.badgeB.color, looks.badgeB.background], ['rgb(0, 0, 0)', 'rgb(234, 179, 8)']);
        assert.deepEqual([looks.badgeC.color, looks.badgeC.background], ['rgb(255, 255, 255)', 'rgb(113, 113, 122)']);
        assert.deepEqual([looks.patternFade.color, looks.patternFade.background], ['rgb(0, 0, 0)', 'rgb(249, 115, 22)']);
        assert.equal(looks.ratioHighOm.color, 'rgb(232, 121, 249)');
        assert.equal(looks.ratioMediumOm.color, 'rgb(249, 115, 22)');
        assert.equal(looks.ratioHighYr.color, red);
        assert.equal(looks.ratioMediumYr.color, 'rgb(234, 179, 8)');
        assert.equal(looks.ratioWithoutBase.color, 'rgb(161, 161, 170)', 'a ratio class alone keeps the details colour');
        assert.equal(looks.floatLowGcr.color, 'rgb(56, 189, 248)');
        assert.equal(looks.floatLowGyr.color, 'rgb(234, 179, 8)');
        assert.equal(looks.floatTinyGyr.color, green);
        assert.equal(looks.floatHighGcr.color, red);
        assert.equal(looks.floatNormal.color, 'rgb(161, 161, 170)');
        assert.equal(looks.moveUp.color, green);
        assert.equal(looks.moveDown.color, red);
        assert.equal(looks.bareNegative.color, 'rgb(161, 161, 170)', 'negative outside a move is not coloured');
        assert.deepEqual([looks.connected.color, looks.connected.background], [green, 'rgba(34, 197, 94, 0.2)']);
        assert.deepEqual([looks.disconnected.color, looks.disconnected.background], [red, 'rgba(239, 68, 68, 0.2)']);
        assert.deepEqual([looks.reconnecting.color, looks.reconnecting.background], ['rgb(234, 179, 8)', 'rgba(234, 179, 8, 0.2)']);
        assert.deepEqual([looks.muted.opacity, looks.muted.decoration], ['0.4', 'line-through']);
        assert.deepEqual([looks.selected.background, looks.selected.color], [accent, 'rgb(255, 255, 255)']);
        assert.equal(looks.hiddenBanner.display, 'none');
        assert.deepEqual([looks.hodBadge.color, looks.hodBadge.background], [green, 'rgba(34, 197, 94, 0.2)']);
        assert.equal(looks.hodStat.color, green);
        assert.deepEqual([looks.hodPill.color, looks.hodPill.background], [green, 'rgba(34, 197, 94, 0.2)']);
        assert.equal(looks.dragging.background, accent);
        assert.equal(looks.hiding.animation, 'tip-fade-out');
    });

    test('flags are served by lower-case code only', async () => {
        const statuses = await h.page(`async () => {
            const out = [];
            for (const path of ['flags/de.svg', 'flags/us.svg', 'flags/DE.svg', 'flags/zz.svg']) {
                out.push((await fetch(path)).status);
            }
            return out;
        }`);
        assert.deepEqual(statuses, [200, 200, 404, 404]);
    });
});


describe('version badge', () => {

    test('a failing get_version leaves the badge empty and raises nothing', async () => {
        await h.open({ replies: { get_version: { error: 'no version' } } });
        await h.waitFor(`(fake) => fake.callsOf('get_version').some((c) => c.status === 'rejected')`,
            { message: 'get_version to be rejected' });
        const state = await h.page(`async (fake) => {
            await fake.settleMicrotasks();
            return [document.getElementById('version-badge').textContent, fake.errors, fake.cspViolations,
                fake.callsOf('get_version').map((c) => c.args)];
        }`);
        assert.deepEqual(state, ['', [], [], [{}]]);
    });

    test('an inline script whose text differs from the digested one does not run', async () => {
        await h.open({});
        const ran = await h.page(`async (fake) => {
            const script = document.createElement('script');
            script.textContent = 'document.body.dataset.injected = "yes";';
            document.body.appendChild(script);
            await fake.settleMicrotasks();
            return [document.body.dataset.injected || null, fake.cspViolations.length > 0];
        }`);
        assert.deepEqual(ran, [null, true]);
    });
});

describe('dossier width follows the window', () => {

    after(async () => {
        await h.setInnerSize(WINDOW.width, WINDOW.height);
    });

    for (const [width, expected] of [[1000, 500], [1600, 700], [700, 400]]) {
        test(`a ${width}px window shows a ${expected}px panel`, async () => {
            await h.setInnerSize(width, 800);
            await h.open({});
            const panel = await h.page(`() => {
                document.getElementById('dossier-panel').classList.remove('hidden');
                return document.getElementById('dossier-panel').offsetWidth;
            }`);
            assert.equal(panel, expected);
        });
    }
});
