// vornhale Monitor page script. One module in sections; it reaches the native
// side only through the `window.shell` object that the shell injects before any
// page script runs.

// ===========================================================================
// Bridge
// ===========================================================================

const shell = window.shell;

// Commands always travel with an argument object, even when they take none.
function invoke(command, args = {}) {
    return shell.invoke(command, args);
}

function listen(event, handler) {
    return shell.listen(event, handler);
}

// ===========================================================================
// Elements, looked up once: the document never replaces them.
// ===========================================================================

const ELEMENT_IDS = [
    // header
    'connection-status', 'reconnect-btn', 'dossier-search-input', 'always-on-top', 'group-alerts',
    'pause-btn', 'clear-btn', 'settings-btn',
    // statistics
    'stat-hod-count', 'stat-lod-count', 'stat-vol-count', 'stat-om-count', 'stat-top-count',
    'stat-bot-count', 'stat-sq-count', 'stat-msq-count', 'stat-fade-count', 'stat-hod-rev-count',
    'stat-lod-bnc-count', 'stat-total-count',
    // sidebar
    'filters-all-btn', 'filters-clear-btn',
    'filter-tier-a', 'filter-tier-b', 'filter-tier-c',
    'filter-hod', 'filter-lod', 'filter-vol', 'filter-om', 'filter-top', 'filter-bot', 'filter-squeeze',
    'filter-msq', 'filter-fade', 'filter-hod-rev', 'filter-lod-bnc',
    'filter-float-10m', 'filter-float-20m', 'filter-float-50m', 'filter-float-off',
    'unmute-all-btn', 'clear-symbols-btn', 'symbol-search-input', 'symbol-list',
    // alert table
    'active-filter-banner', 'filter-banner-text', 'filter-banner-clear', 'filter-banner-dismiss',
    'alert-tbody',
    // bottom panes
    'resize-handle-h', 'resize-handle-v', 'bottom-panes', 'pattern-pane', 'news-pane',
    'filter-patterns-by-symbol', 'pattern-connection-status', 'pattern-list',
    'filter-news-by-symbol', 'pause-news', 'news-connection-status', 'news-list',
    // settings dialog
    'settings-modal', 'settings-close', 'settings-form', 'settings-cancel',
    'api-url', 'protocol', 'quic-url', 'api-key', 'apikey-toggle', 'min-tier', 'max-alerts',
    'startup-alerts-limit', 'startup-news-limit', 'audio-alerts', 'alert-sound', 'sound-volume',
    'volume-display', 'test-sound-btn', 'float-color-scheme', 'volume-color-scheme',
    // context menu
    'context-menu', 'ctx-symbol-details', 'ctx-mute', 'ctx-tradingview', 'ctx-copy',
    'ctx-add-pattern', 'ctx-remove-pattern',
    // news modal
    'news-modal', 'news-modal-headline', 'news-modal-close', 'news-modal-source', 'news-modal-symbols',
    'news-modal-time', 'news-modal-content', 'news-modal-url',
    // start-up tip
    'startup-tip', 'startup-tip-close',
    // symbol dossier and hover preview
    'dossier-panel', 'dossier-symbol-title', 'dossier-close', 'dossier-loading', 'dossier-content',
    'dossier-chart', 'dossier-chart-status', 'dossier-profile', 'dossier-alert-count', 'dossier-alerts',
    'dossier-load-more-alerts', 'dossier-news-count', 'dossier-news', 'dossier-load-more-news',
    'chart-preview',
    // version badge
    'version-badge',
];

function idToKey(id) {
    return id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// `dom.alertTbody` is the element "alert-tbody", and so on for every id above.
const dom = {};
for (const id of ELEMENT_IDS) {
    dom[idToKey(id)] = document.getElementById(id);
}
dom.timeButtons = Array.from(document.querySelectorAll('.time-btn'));
dom.sortableHeads = Array.from(document.querySelectorAll('.alert-table th.sortable'));
dom.floatRadios = Array.from(document.querySelectorAll('input[name="float-filter"]'));
dom.chartTimeframeButtons = Array.from(document.querySelectorAll('.chart-tf-btn'));
dom.settingsBackdrop = dom.settingsModal.querySelector('.modal-backdrop');
dom.newsModalBackdrop = dom.newsModal.querySelector('.modal-backdrop');

// The kind and tier switches: filter field, settings key and checkbox.
const FILTER_SWITCHES = [
    { field: 'hod_break', key: 'show_hod_break', input: dom.filterHod },
    { field: 'lod_break', key: 'show_lod_break', input: dom.filterLod },
    { field: 'volume_acceleration', key: 'show_volume_accel', input: dom.filterVol },
    { field: 'top_reversal', key: 'show_top_reversal', input: dom.filterTop },
    { field: 'bottom_reversal', key: 'show_bottom_reversal', input: dom.filterBot },
    { field: 'squeeze', key: 'show_squeeze', input: dom.filterSqueeze },
    { field: 'micro_squeeze', key: 'show_micro_squeeze', input: dom.filterMsq },
    { field: 'open_momentum', key: 'show_open_momentum', input: dom.filterOm },
    { field: 'fade_entry', key: 'show_fade_entry', input: dom.filterFade },
    { field: 'hod_reversal', key: 'show_hod_reversal', input: dom.filterHodRev },
    { field: 'lod_bounce', key: 'show_lod_bounce', input: dom.filterLodBnc },
    { field: 'tier_a', key: 'show_tier_a', input: dom.filterTierA },
    { field: 'tier_b', key: 'show_tier_b', input: dom.filterTierB },
    { field: 'tier_c', key: 'show_tier_c', input: dom.filterTierC },
];

// ===========================================================================
// Shared page state
// ===========================================================================

const MAX_RENDERED_ALERTS = 200;
// The live insertion path lets the table body grow to this many rows.
const MAX_LIVE_TABLE_ROWS = MAX_RENDERED_ALERTS * 3;
const DEFAULT_MAX_ALERTS = 1000;
const MAX_PATTERN_ALERTS = 100;
const MAX_NEWS_ARTICLES = 200;
const NEWS_CONTEXT_MAX_AGE_MS = 60 * 60 * 1000;
const NEW_ROW_FLASH_MS = 1000;
const CHART_REFRESH_MS = 5000;
const CHART_PREVIEW_DELAY_MS = 500;

let alerts = [];
let currentSettings = null;
let audioEnabled = true;
const filters = {
    hod_break: true,
    lod_break: true,
    volume_acceleration: true,
    top_reversal: true,
    bottom_reversal: true,
    squeeze: true,
    micro_squeeze: true,
    fade_entry: true,
    hod_reversal: true,
    lod_bounce: true,
    open_momentum: true,
    tier_a: true,
    tier_b: true,
    tier_c: true,
    max_float: 0,
};
let bannerDismissed = false;
const colorSchemes = { float: 'green-cyan-red', volume: 'orange-magenta' };
const symbolCounts = new Map();
const selectedSymbols = new Set();
let lastClickedSymbol = null;
let symbolSearchQuery = '';
let timeRangeMinutes = 0;
const mutedSymbols = new Set();
let contextMenuSymbol = null;
let contextMenuAlertTimestamp = null;
let contextMenuAlertPrice = null;
const newsContextCache = new Map();
let isPaused = false;
let pausedAlerts = [];
let groupingEnabled = false;
let sortColumn = 'time';
let sortDirection = 'desc';
const expandedGroups = new Set();
let soundType = 'beep';
let soundVolume = 0.3;
let patternAlerts = [];
let newsArticles = [];
let selectedNewsItem = null;
let isNewsPaused = false;
let pausedNewsArticles = [];
let symbolNewsArticles = [];
let isLoadingSymbolNews = false;
let filterNewsBySymbol = true;
let filterPatternsBySymbol = true;

// Render scheduler.
const _renderDirty = { alerts: false, symbols: false, stats: false, news: false, patterns: false };
let _renderRafId = null;

// Diagnostics.
let _diagEventCount = 0;
let _diagLastReport = performance.now();
let _diagLastHeartbeat = performance.now();
let _diagHeartbeatId = null;
let _diagReportId = null;

// Pane resizing: null, or the drag under way.
let resizeDrag = null;

// Alert sounds.
const soundDefinitions = {
    beep: { frequency: 880, duration: 0.15, type: 'sine', decay: false, count: 1 },
    chime: { frequency: 1200, duration: 0.3, type: 'sine', decay: true, count: 1 },
    ding: { frequency: 1000, duration: 0.1, type: 'triangle', decay: false, count: 1 },
    blip: { frequency: 600, duration: 0.08, type: 'square', decay: false, count: 1 },
    alert: { frequency: 440, duration: 0.2, type: 'sawtooth', decay: false, count: 2 },
};
let sharedAudioCtx = null;

// Symbol dossier and charts.
let dossierSymbol = null;
let dossierAlertPage = 1;
let dossierAlertPages = 1;
let dossierNewsPage = 1;
let dossierNewsPages = 1;
let chartTimeframe = '5s';
let chartAlertTimestamp = null;
let chartAlertPrice = null;
let chartInstance = null;
let candleSeries = null;
let volumeSeries = null;
let chartRefreshInterval = null;
let chartPreviewInstance = null;
let chartPreviewHoverTimer = null;

// Start-up tip.
let startupTipTimer = null;

// ===========================================================================
// Render scheduler
// ===========================================================================

function scheduleRender(...sections) {
    for (const section of sections) {
        if (Object.prototype.hasOwnProperty.call(_renderDirty, section)) {
            _renderDirty[section] = true;
        }
    }
    if (_renderRafId !== null) {
        return;
    }
    _renderRafId = requestAnimationFrame(_flushRenders);
}

function _flushRenders() {
    _renderRafId = null;
    const flushStart = performance.now();
    const drawn = [];

    if (_renderDirty.symbols) {
        _renderDirty.symbols = false;
        updateSymbolCounts();
        renderSymbolList();
        drawn.push('symbols');
    }
    if (_renderDirty.stats) {
        _renderDirty.stats = false;
        updateStats();
        drawn.push('stats');
    }
    if (_renderDirty.alerts) {
        _renderDirty.alerts = false;
        const start = performance.now();
        renderAlerts();
        const took = performance.now() - start;
        if (took > 50) {
            console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (${alerts.length} alerts, ` +
                `${dom.alertTbody.rows.length} DOM rows)`);
        }
        drawn.push('alerts');
    }
    if (_renderDirty.news) {
        _renderDirty.news = false;
        renderNewsList(true);
        drawn.push('news');
    }
    if (_renderDirty.patterns) {
        _renderDirty.patterns = false;
        renderPatternList(true);
        drawn.push('patterns');
    }

    const total = performance.now() - flushStart;
    if (total > 50) {
        console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${drawn.join(',')}]`);
    }
}

// ===========================================================================
// Alert rows and display formatting
// ===========================================================================

const ALERT_TYPE_LABELS = {
    hod_break: { text: 'HOD Break', class: 'type-hod' },
    lod_break: { text: 'LOD Break', class: 'type-lod' },
    volume_acceleration: { text: 'Vol Accel', class: 'type-vol' },
    top_reversal: { text: 'Top Rev', class: 'type-top' },
    bottom_reversal: { text: 'Bot Rev', class: 'type-bot' },
    squeeze: { text: 'Squeeze', class: 'type-sq' },
    micro_squeeze: { text: '\u03bcSQZ', class: 'type-msq' },
    open_momentum: { text: 'OM', class: 'type-om' },
    fade_entry: { text: 'Fade', class: 'type-fade' },
    hod_reversal: { text: 'HODR', class: 'type-hod-rev' },
    lod_bounce: { text: 'LODB', class: 'type-lod-bnc' },
};

const COUNTRY_ALPHA3_TO_ALPHA2 = {
    USA: 'US', GBR: 'GB', CAN: 'CA', CHN: 'CN', JPN: 'JP',
    DEU: 'DE', FRA: 'FR', AUS: 'AU', IND: 'IN', BRA: 'BR',
    KOR: 'KR', MEX: 'MX', ITA: 'IT', ESP: 'ES', NLD: 'NL',
    CHE: 'CH', SWE: 'SE', NOR: 'NO', DNK: 'DK', FIN: 'FI',
    IRL: 'IE', ISR: 'IL', SGP: 'SG', HKG: 'HK', TWN: 'TW',
    NZL: 'NZ', ZAF: 'ZA', RUS: 'RU', POL: 'PL', BEL: 'BE',
    AUT: 'AT', PRT: 'PT', GRC: 'GR', CZE: 'CZ', HUN: 'HU',
    TUR: 'TR', THA: 'TH', MYS: 'MY', IDN: 'ID', PHL: 'PH',
    VNM: 'VN', ARE: 'AE', SAU: 'SA', ARG: 'AR', CHL: 'CL',
    COL: 'CO', PER: 'PE', LUX: 'LU', BMU: 'BM', CYM: 'KY',
};

const NEWS_KEYWORD_CLASSES = {
    FDA: 'news-badge-fda',
    Crypto: 'news-badge-crypto',
    AI: 'news-badge-ai',
    'Prediction Market': 'news-badge-pred',
};

const BREAK_ALERT_CODES = new Set(['H', 'L', 'O']);
const BREAK_ALERT_TYPES = new Set(['hod_break', 'lod_break', 'open_momentum']);
const STALE_NEWS_MS = 30 * 60 * 1000;
const DAY_MS = 24 * 60 * 60 * 1000;
const MAX_HEADLINE_LENGTH = 120;

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeHtml(text) {
    if (text === null || text === undefined) {
        return '';
    }
    return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

function isSet(value) {
    return value !== null && value !== undefined;
}

function isNonEmptyText(value) {
    return typeof value === 'string' && value !== '';
}

function signed(value, decimals) {
    return (value >= 0 ? '+' : '') + value.toFixed(decimals);
}

function signClass(value) {
    return value >= 0 ? 'positive' : 'negative';
}

function pad2(n) {
    return String(n).padStart(2, '0');
}

function parseTime(text) {
    if (!isNonEmptyText(text)) {
        return null;
    }
    const date = new Date(text);
    return Number.isNaN(date.getTime()) ? null : date;
}

function formatAlertType(alertType) {
    const known = Object.prototype.hasOwnProperty.call(ALERT_TYPE_LABELS, alertType)
        ? ALERT_TYPE_LABELS[alertType] : null;
    if (known) {
        return { text: known.text, class: known.class };
    }
    return { text: alertType === null || alertType === undefined ? '' : String(alertType), class: '' };
}

// h23 rather than hour12: false, so that midnight reads 00 and never 24.
const TIME_FORMAT = new Intl.DateTimeFormat('en-US', {
    hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
});

function formatTime(timestamp) {
    const date = new Date(timestamp);
    if (Number.isNaN(date.getTime())) {
        return date.toLocaleTimeString('en-US');
    }
    return TIME_FORMAT.format(date);
}

function formatDateTime(timestamp) {
    const date = parseTime(timestamp);
    if (!date) {
        return '';
    }
    return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
        `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

function formatReverseSplitDate(dateStr) {
    const date = parseTime(dateStr);
    if (!date) {
        return '-';
    }
    return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

function formatBarTime(timestamp) {
    if (!isNonEmptyText(timestamp)) {
        return '-';
    }
    return formatTime(timestamp);
}

function countryToFlag(countryCode) {
    if (!isNonEmptyText(countryCode)) {
        return '';
    }
    let code = countryCode.toUpperCase();
    if (code.length === 3 && Object.prototype.hasOwnProperty.call(COUNTRY_ALPHA3_TO_ALPHA2, code)) {
        code = COUNTRY_ALPHA3_TO_ALPHA2[code];
    }
    if (code.length !== 2) {
        return '';
    }
    const src = `flags/${encodeURIComponent(code.toLowerCase())}.svg`;
    return `<img src="${escapeHtml(src)}" alt="${escapeHtml(code)}" class="flag-icon">`;
}

function isBreakAlert(alert) {
    return BREAK_ALERT_CODES.has(alert.alert_type_code) || BREAK_ALERT_TYPES.has(alert.alert_type);
}

function formatAlertDetails(alert) {
    const parts = [];
    const signals = Array.isArray(alert.reversal_signals) ? alert.reversal_signals : [];
    if (signals.length > 0) {
        parts.push(`<span class="reversal-signals" title="${escapeHtml(alert.details)}">` +
            `${escapeHtml(signals.join(', '))}</span>`);
    } else if (isNonEmptyText(alert.details)) {
        parts.push(escapeHtml(alert.details));
    }

    if (isBreakAlert(alert)) {
        const count = alert.break_count;
        if (isSet(count)) {
            const level = count >= 5 ? 'high' : count >= 3 ? 'medium' : 'normal';
            parts.push(`<span class="break-count break-count-${level}">#${escapeHtml(count)}</span>`);
        }
        const accel = alert.acceleration_ratio;
        if (isSet(accel)) {
            const cls = accel >= 5.0 ? 'ratio-high-yr' : accel >= 2.0 ? 'ratio-medium-yr' : 'ratio-normal';
            parts.push(`<span class="${cls}">Accel:${accel.toFixed(1)}x</span>`);
        }
        if (isSet(alert.break_velocity) && isSet(count) && count > 1) {
            parts.push(`<span class="break-velocity">${alert.break_velocity.toFixed(1)}/min</span>`);
        }
        const fromClose = alert.move_from_close;
        if (isSet(fromClose)) {
            parts.push(`<span class="${signClass(fromClose)}">${signed(fromClose, 1)}%close</span>`);
        }
    }

    if (isSet(alert.volume) && alert.volume > 0) {
        parts.push(`<span class="bar-volume">Bar:${escapeHtml(alert.volume_display)}</span>`);
    }
    if (isNonEmptyText(alert.session_volume_display)) {
        parts.push(`<span class="session-volume">Ses:${escapeHtml(alert.session_volume_display)}</span>`);
    }
    return parts.join(' ');
}

function newsSentiment(alert) {
    return isSet(alert.news_sentiment) ? alert.news_sentiment : 0;
}

function sentimentTone(sentiment) {
    if (sentiment >= 0.7) {
        return 'positive';
    }
    if (sentiment <= -0.7) {
        return 'negative';
    }
    return 'neutral';
}

const NEWS_ICON_COLORS = {
    positive: { fresh: '#22c55e', dimmed: '#16a34a' },
    negative: { fresh: '#ef4444', dimmed: '#dc2626' },
    neutral: { fresh: '#f97316', dimmed: '#d97706' },
};

function formatNewsIcon(alert) {
    if (alert.has_breaking_news !== true) {
        return '';
    }
    const sentiment = newsSentiment(alert);
    const newsTs = isNonEmptyText(alert.latest_news_ts) ? alert.latest_news_ts : null;

    let icon = '\u26a1';
    let label = 'Breaking News';
    let dimmed = false;
    if (newsTs) {
        const newsTime = new Date(newsTs).getTime();
        if (Date.now() - newsTime > STALE_NEWS_MS) {
            icon = '\u{1f4f0}';
            label = 'Recent News';
            dimmed = true;
        }
    }
    const palette = NEWS_ICON_COLORS[sentimentTone(sentiment)];
    const color = dimmed ? palette.dimmed : palette.fresh;

    const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
    const lines = [
        newsTs ? `${label} (${formatTime(newsTs)})` : label,
        isNonEmptyText(alert.news_headline) ? alert.news_headline : 'Breaking news available',
        `Keywords: ${keywords.length > 0 ? keywords.join(', ') : 'No keywords'}`,
        `Sentiment: ${sentiment > 0 ? '+' : ''}${sentiment.toFixed(2)}`,
    ];
    return ` <span class="news-icon" style="color: ${color}" title="${escapeHtml(lines.join('\n'))}">${icon}</span>`;
}

function formatNewsKeywords(alert) {
    const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
    if (alert.has_breaking_news !== true || keywords.length === 0) {
        return '';
    }
    const badges = keywords.slice(0, 3).map((keyword) => {
        const extra = Object.prototype.hasOwnProperty.call(NEWS_KEYWORD_CLASSES, keyword)
            ? ` ${NEWS_KEYWORD_CLASSES[keyword]}` : '';
        return `<span class="news-badge${extra}">${escapeHtml(keyword)}</span>`;
    });
    const more = keywords.length > 3 ? ` +${keywords.length - 3}` : '';
    return `<div class="news-keywords">${badges.join(' ')}${more}</div>`;
}

function volumeRatioClass(ratio) {
    const suffix = colorSchemes.volume === 'orange-magenta' ? '-om' : '-yr';
    if (ratio >= 5.0) {
        return `ratio-high${suffix}`;
    }
    if (ratio >= 2.0) {
        return `ratio-medium${suffix}`;
    }
    return 'ratio-normal';
}

function floatClass(floatShares) {
    const suffix = colorSchemes.float === 'green-cyan-red' ? '-gcr' : '-gyr';
    if (!isSet(floatShares) || floatShares === 0) {
        return 'float-normal';
    }
    if (floatShares < 1000000) {
        return `float-tiny${suffix}`;
    }
    if (floatShares < 10000000) {
        return `float-low${suffix}`;
    }
    if (floatShares > 50000000) {
        return `float-high${suffix}`;
    }
    return 'float-normal';
}

function splitAgeClass(dateStr) {
    const date = parseTime(dateStr);
    if (!date) {
        return 'split-old';
    }
    const ageDays = (Date.now() - date.getTime()) / DAY_MS;
    if (ageDays <= 30) {
        return 'split-recent';
    }
    if (ageDays <= 90) {
        return 'split-medium';
    }
    return 'split-old';
}

function priceCellHtml(alert) {
    const price = Number(alert.price);
    const move = Number(alert.move_percent);
    let html = `$${price.toFixed(2)} <span class="move ${signClass(move)}">${signed(move, 1)}%</span>`;
    if (isSet(alert.vwap_distance_pct)) {
        const vwap = alert.vwap_distance_pct;
        html += `<div class="price-vwap ${signClass(vwap)}">${signed(vwap, 1)}% VWAP</div>`;
    }
    return html;
}

function volumeCellHtml(alert) {
    const ratio = Number(alert.volume_ratio);
    return `${escapeHtml(alert.volume_display)} ` +
        `<span class="volume-ratio ${volumeRatioClass(ratio)}">(${ratio.toFixed(1)}x)</span>`;
}

function tierClass(alert) {
    return `tier-${escapeHtml(String(alert.tier_display ?? '').toLowerCase())}`;
}

function tierBadgeHtml(alert) {
    return `<span class="tier-badge ${tierClass(alert)}">${escapeHtml(alert.tier_display)}</span>`;
}

function typeBadgeHtml(alert) {
    const type = formatAlertType(alert.alert_type);
    const cls = type.class ? `type-badge ${type.class}` : 'type-badge';
    return `<span class="${cls}">${escapeHtml(type.text)}</span>`;
}

function truncateHeadline(headline) {
    if (headline.length <= MAX_HEADLINE_LENGTH) {
        return headline;
    }
    return `${headline.slice(0, MAX_HEADLINE_LENGTH - 3)}...`;
}

function setRowData(row, alert) {
    row.dataset.symbol = alert.symbol ?? '';
    row.dataset.alertTimestamp = alert.timestamp ?? '';
    row.dataset.alertPrice = isSet(alert.price) ? String(alert.price) : '';
}

// Markup is parsed inertly in a template: nothing in it runs or loads before
// the caller puts the fragment into the page.
function rowsFromHtml(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
}

function createAlertRows(alert, isNew = false) {
    const rowClass = (n) => `${tierClass(alert)} alert-row-${n}${isNew ? ' new-row' : ''}`;
    const symbolClass = alert.has_breaking_news === true ? 'symbol has-breaking-news' : 'symbol';

    const row1 =
        `<tr class="${rowClass(1)}">` +
        `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
        `<td>${typeBadgeHtml(alert)}</td>` +
        `<td class="${symbolClass}">${escapeHtml(alert.symbol)}${formatNewsIcon(alert)}</td>` +
        `<td class="price">${priceCellHtml(alert)}</td>` +
        `<td class="volume">${volumeCellHtml(alert)}</td>` +
        `<td class="float ${floatClass(alert.float_shares)}">` +
        `${isNonEmptyText(alert.float_display) ? escapeHtml(alert.float_display) : '-'}</td>` +
        `<td class="reverse-split ${splitAgeClass(alert.reverse_split_date)}">` +
        `${formatReverseSplitDate(alert.reverse_split_date)}</td>` +
        `<td>${tierBadgeHtml(alert)}</td>` +
        '</tr>';

    const sectorIndustry = [alert.sector, alert.industry].filter(isNonEmptyText).join(' / ') || '-';
    const company = isNonEmptyText(alert.company_name) ? alert.company_name : '';
    const subscription = isNonEmptyText(alert.subscription_type)
        ? ` [${escapeHtml(alert.subscription_type)}]` : '';
    const row2 =
        `<tr class="${rowClass(2)}">` +
        '<td></td>' +
        `<td class="country-cell"><span class="country">${countryToFlag(alert.country)}` +
        `${escapeHtml(alert.country)}</span></td>` +
        `<td class="company-cell"><span class="company-name" title="${escapeHtml(company)}">` +
        `${company ? escapeHtml(company) : '-'}</span></td>` +
        `<td class="sector-industry" title="${escapeHtml(sectorIndustry)}">${escapeHtml(sectorIndustry)}</td>` +
        `<td class="source">${isNonEmptyText(alert.data_source) ? escapeHtml(alert.data_source) : '-'}` +
        `${subscription}</td>` +
        `<td class="details">${formatAlertDetails(alert)}</td>` +
        `<td class="news-keywords-cell">${formatNewsKeywords(alert)}</td>` +
        `<td class="bar-time">${escapeHtml(formatBarTime(alert.bar_timestamp))}</td>` +
        '</tr>';

    let row3 = '';
    if (alert.has_breaking_news === true && isNonEmptyText(alert.news_headline)) {
        const tone = sentimentTone(newsSentiment(alert));
        const when = isNonEmptyText(alert.latest_news_ts) ? ` (${formatTime(alert.latest_news_ts)})` : '';
        row3 =
            `<tr class="${rowClass(3)}">` +
            '<td></td>' +
            `<td colspan="7" class="news-headline-cell news-headline-${tone}">` +
            `\u26a1 ${escapeHtml(truncateHeadline(alert.news_headline))}${escapeHtml(when)}</td>` +
            '</tr>';
    }

    const fragment = rowsFromHtml(row1 + row2 + row3);
    for (const row of fragment.children) {
        setRowData(row, alert);
    }
    return fragment;
}

function updateSymbolCounts() {
    symbolCounts.clear();
    for (const alert of alerts) {
        symbolCounts.set(alert.symbol, (symbolCounts.get(alert.symbol) || 0) + 1);
    }
}

const STAT_COUNTERS = [
    ['hod_break', 'statHodCount'],
    ['lod_break', 'statLodCount'],
    ['volume_acceleration', 'statVolCount'],
    ['open_momentum', 'statOmCount'],
    ['top_reversal', 'statTopCount'],
    ['bottom_reversal', 'statBotCount'],
    ['squeeze', 'statSqCount'],
    ['micro_squeeze', 'statMsqCount'],
    ['fade_entry', 'statFadeCount'],
    ['hod_reversal', 'statHodRevCount'],
    ['lod_bounce', 'statLodBncCount'],
];

function updateStats() {
    const counts = new Map();
    for (const alert of alerts) {
        counts.set(alert.alert_type, (counts.get(alert.alert_type) || 0) + 1);
    }
    for (const [type, key] of STAT_COUNTERS) {
        dom[key].textContent = String(counts.get(type) || 0);
    }
    dom.statTotalCount.textContent = String(alerts.length);
}

function openTradingView(symbol) {
    return invoke('open_tradingview', { symbol }).catch((error) => {
        console.error('Failed to open TradingView:', error);
    });
}

// ===========================================================================
// Alert table
// ===========================================================================

function _startDiagnostics() {
}

function addAlert(alert) {
}

function renderAlerts() {
}

function passesFilter(alert) {
}

function sortAlerts(alertsToSort) {
}

function groupAlerts(filteredAlerts) {
}

function createGroupedAlertRows(alert, count, allAlerts, isNew = false) {
}

function createGroupChildRows(alert, groupKey) {
}

function updateFilterBanner() {
}

function handleSortClick(column) {
}

function updateSortIndicators() {
}

function toggleGrouping() {
}

function togglePause() {
}

function updatePauseButton() {
}

function selectAllFilters() {
}

function clearAllFilters() {
}

function saveFilterSettings() {
}

function renderSymbolList() {
}

// ===========================================================================
// Pattern and news panes
// ===========================================================================

function setPatternConnectionStatus(connected) {
}

function setNewsConnectionStatus(connected) {
}

function addPatternAlert(pattern) {
}

function renderPatternList(isNew = false) {
}

function handleNewsContext(context) {
}

function applyCachedNewsContext(alert) {
}

function addNewsArticle(article) {
}

function renderNewsList(isNew = false) {
}

function toggleNewsPause() {
}

function updateNewsPauseLabel() {
}

function selectNewsItem(articleId) {
}

function selectNextNewsItem() {
}

function selectPrevNewsItem() {
}

function scrollNewsItemIntoView(articleId) {
}

function providerCodeToSource(code) {
}

function getNewsSourceClass(source) {
}

function getShortSourceName(source) {
}

async function openNewsModal(article) {
}

function closeNewsModal() {
}

function setupResizeHandles() {
}

// ===========================================================================
// Settings dialog and alert sounds
// ===========================================================================

async function openSettings() {
}

function closeSettings() {
}

function toggleSettings() {
}

function populateSettingsForm(settings) {
}

async function saveSettings(event) {
}

function playAlertSound() {
}

function testSound() {
}

function getAudioContext() {
}

function playTone(ctx, sound) {
}

// ===========================================================================
// Symbol dossier, candle chart and hover preview
// ===========================================================================

function formatNumber(value) {
}

async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
}

function closeSymbolDossier() {
}

function renderDossierProfile(profile) {
}

function renderDossierAlerts(reply, append = false) {
}

function renderDossierNews(reply, append = false) {
}

async function loadMoreDossierAlerts() {
}

async function loadMoreDossierNews() {
}

function createChart() {
}

function destroyChart() {
}

async function loadChart(symbol, refresh = false) {
}

function destroyChartPreview() {
}

// Wires the dossier, its chart, the hover preview and "Symbol Details"; runs
// once when the script loads, before init.
function setupDossierControls() {
}

// ===========================================================================
// Symbol selection, context menu and header controls
// ===========================================================================

function handleSymbolClick(symbol, event) {
}

function clearSymbolSelection() {
}

async function fetchSymbolNews() {
}

function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
}

function hideContextMenu() {
}

function muteSymbol(symbol) {
}

function unmuteSymbol(symbol) {
}

function unmuteAllSymbols() {
}

function updateUnmuteButtonVisibility() {
}

async function reconnectAlerts() {
}

async function clearAlerts() {
}

async function toggleAlwaysOnTop() {
}

function setConnectionStatus(status) {
}

// ===========================================================================
// Start-up, event wiring and keys
// ===========================================================================

function showStartupTip() {
}

function dismissStartupTip() {
}

async function init() {
}

// The page imports nothing from here; the exports let the page tests, which run
// in the same engine, reach the helpers and read the live state.
export {
    dom, FILTER_SWITCHES, MAX_RENDERED_ALERTS,
    alerts, currentSettings, filters, colorSchemes, symbolCounts, selectedSymbols, mutedSymbols,
    expandedGroups, newsContextCache, patternAlerts, newsArticles, symbolNewsArticles,
    isPaused, pausedAlerts, groupingEnabled, sortColumn, sortDirection, timeRangeMinutes,
    dossierSymbol, chartTimeframe,
    scheduleRender,
    escapeHtml, formatAlertType, formatTime, formatDateTime, formatReverseSplitDate, formatBarTime,
    countryToFlag, formatAlertDetails, formatNewsIcon, formatNewsKeywords, createAlertRows,
    updateSymbolCounts, updateStats, openTradingView,
};

setupDossierControls();
init();
