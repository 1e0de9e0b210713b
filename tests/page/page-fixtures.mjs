// Records and start-up replies shared by the page tests that run the page's
// own start-up against the fake bridge.

import { setTimeout as sleep } from 'node:timers/promises';

// 10:00:00 in the test zone (New York, UTC-5 in January).
export const NOW = '2025-01-15T15:00:00Z';
export const NOW_MS = Date.parse(NOW);
export const MINUTE = 60 * 1000;
export const iso = (ms) => new Date(ms).toISOString();

let serial = 0;

export function alertRow(overrides = {}) {
    serial++;
    return {
        timestamp: iso(NOW_MS - serial * 1000),
        bar_timestamp: null,
        symbol: 'ABCD',
        alert_type: 'hod_break',
        alert_type_code: 'H',
        alert_type_display: 'HOD Break',
        price: 12.5,
        move_amount: 1.2,
        move_percent: 10.6,
        volume: 150000,
        volume_display: '150K',
        volume_ratio: 3.2,
        tier: 'A',
        tier_display: 'A',
        details: 'New high of day',
        country: 'US',
        float_display: '8.2M',
        float_shares: 8200000,
        reverse_split_date: null,
        company_name: 'Abcd Inc',
        sector: 'Healthcare',
        industry: 'Biotechnology',
        data_source: 'polygon',
        has_breaking_news: false,
        ...overrides,
    };
}

// A whole alert record at a fixed time, with every field the rows show.
export function fullAlertRow(overrides = {}) {
    return {
        timestamp: '2025-01-15T09:59:30-05:00',
        bar_timestamp: '2025-01-15T14:59:25Z',
        symbol: 'ABCD',
        alert_type: 'hod_break',
        alert_type_code: 'H',
        alert_type_display: 'HOD Break',
        price: 12.5,
        move_amount: 1.2,
        move_percent: 10.6,
        volume: 150000,
        volume_display: '150K',
        volume_ratio: 3.2,
        tier: 'A',
        tier_display: 'A',
        details: 'New high of day',
        country: 'US',
        float_display: '8.2M',
        float_shares: 8200000,
        short_percent: null,
        reverse_split_date: null,
        market_cap_display: '$45M',
        company_name: 'Abcd Therapeutics Inc',
        sector: 'Healthcare',
        industry: 'Biotechnology',
        data_source: 'polygon',
        recommendation: 'TAKE',
        confidence_score: 0.8,
        historical_win_rate: null,
        sample_size: null,
        reasoning: [],
        reversal_signals: [],
        breaking_news_keywords: [],
        has_breaking_news: false,
        ...overrides,
    };
}

export const KINDS = [
    ['hod_break', 'H', 'filter-hod', 'show_hod_break'],
    ['lod_break', 'L', 'filter-lod', 'show_lod_break'],
    ['volume_acceleration', 'V', 'filter-vol', 'show_volume_accel'],
    ['open_momentum', 'O', 'filter-om', 'show_open_momentum'],
    ['top_reversal', 'T', 'filter-top', 'show_top_reversal'],
    ['bottom_reversal', 'B', 'filter-bot', 'show_bottom_reversal'],
    ['squeeze', 'S', 'filter-squeeze', 'show_squeeze'],
    ['micro_squeeze', 'M', 'filter-msq', 'show_micro_squeeze'],
    ['fade_entry', 'F', 'filter-fade', 'show_fade_entry'],
    ['hod_reversal', 'R', 'filter-hod-rev', 'show_hod_reversal'],
    ['lod_bounce', 'D', 'filter-lod-bnc', 'show_lod_bounce'],
];
export const TIERS = [['A', 'filter-tier-a', 'show_tier_a'], ['B', 'filter-tier-b', 'show_tier_b'],
    ['C', 'filter-tier-c', 'show_tier_c']];

export function settingsRecord(overrides = {}) {
    const record = {
        websocket_url: '',
        api_key: null,
        min_tier: 'C',
        max_alerts: 1000,
        audio_alerts: true,
        float_color_scheme: 'green-cyan-red',
        volume_color_scheme: 'orange-magenta',
        alert_sound: 'beep',
        sound_volume: 30,
        api_url: 'http://127.0.0.1:9',
        bottom_panes_height: null,
        pattern_pane_ratio: null,
        filter_news_by_symbol: true,
        filter_patterns_by_symbol: true,
        max_float_filter: 0,
        startup_alerts_limit: 50,
        startup_news_limit: 20,
        protocol: 'ws',
        quic_url: 'quic://127.0.0.1:4433',
    };
    for (const [, , , key] of KINDS) {
        record[key] = true;
    }
    for (const [, , key] of TIERS) {
        record[key] = true;
    }
    return { ...record, ...overrides };
}

// Replies for every start-up command; `overrides` replaces single replies
// ({ value } or { error }), `undefined` as a value leaves that command pending.
export function startupReplies({ alerts = [], settings = settingsRecord(), recentAlerts = [], recentNews = [],
    overrides = {} } = {}) {
    const replies = {
        get_alerts: { value: alerts },
        get_connection_status: { value: { connected: false } },
        get_pattern_connection_status: { value: false },
        get_news_connection_status: { value: false },
        get_settings: { value: settings },
        fetch_recent_alerts: { value: recentAlerts },
        fetch_recent_news: { value: recentNews },
        update_settings: { value: null },
        ...overrides,
    };
    for (const [command, reply] of Object.entries(replies)) {
        if (reply === undefined) {
            delete replies[command];
        }
    }
    return replies;
}

// The start-up tip appears in the last step of start-up, once every control
// and key is wired.
export const STARTED = `() => document.getElementById('startup-tip').style.display === 'flex'`;

export async function openStarted(h, { clock = { now: NOW }, ...options } = {}) {
    await h.open({ replies: startupReplies(options), clock });
    await h.waitFor(STARTED, { message: 'start-up to finish' });
}

// Waits for two animation frames, so that a scheduled redraw has run.
export const FRAMES = `() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`;

export async function nextFrames(h) {
    await h.page(FRAMES);
}

// Texts of the table's first rows, as the user reads them: symbol and type.
export const TABLE = `() => Array.from(document.querySelectorAll('#alert-tbody tr.alert-row-1'), (tr) => ({
    symbol: tr.dataset.symbol, time: tr.dataset.alertTimestamp, type: tr.cells[1].textContent,
    classes: tr.className, price: tr.dataset.alertPrice }))`;

export async function tableRows(h) {
    return h.page(TABLE);
}

export async function emptyState(h) {
    return h.page(`() => { const c = document.querySelector('#alert-tbody td.empty-state');
        return c ? c.textContent : null; }`);
}

export async function emitAlerts(h, list) {
    await h.page(`(fake, list) => { for (const a of list) fake.emit('new-alert', a); return true; }`, list);
}

export async function logsMatching(h, pattern) {
    return h.page(`(fake, source) => fake.logs.filter((l) => new RegExp(source).test(l.text)).map((l) => l.text)`,
        pattern.source);
}

// Clicks an element by CSS selector with a real pointer click.
export async function click(h, selector) {
    const { By } = await import('selenium-webdriver');
    await h.driver.findElement(By.css(selector)).click();
}

export async function settle(ms = 20) {
    await sleep(ms);
}

// Emits `count` copies of `base`, the i-th with the symbol S<i>, made in the
// page so that large bursts do not travel through the driver.
export async function emitNumbered(h, base, count) {
    await h.page(`(fake, base, count) => { for (let i = 0; i < count; i++) {
        fake.emit('new-alert', { ...base, symbol: 'S' + i }); } return true; }`, base, count);
}
