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

// The markup of an alert's rows. Equal markup means equal rows, so the table
// compares it to decide whether rows already drawn can stay.
function alertRowsHtml(alert, isNew = false) {
    const rowClass = `${tierClass(alert)} alert-row-`;
    const flag = isNew ? ' new-row' : '';
    const symbolClass = alert.has_breaking_news === true ? 'symbol has-breaking-news' : 'symbol';

    let html =
        `<tr class="${rowClass}1${flag}">` +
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
    html +=
        `<tr class="${rowClass}2${flag}">` +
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

    if (alert.has_breaking_news === true && isNonEmptyText(alert.news_headline)) {
        const tone = sentimentTone(newsSentiment(alert));
        const when = isNonEmptyText(alert.latest_news_ts) ? ` (${formatTime(alert.latest_news_ts)})` : '';
        html +=
            `<tr class="${rowClass}3${flag}">` +
            '<td></td>' +
            `<td colspan="7" class="news-headline-cell news-headline-${tone}">` +
            `\u26a1 ${escapeHtml(truncateHeadline(alert.news_headline))}${escapeHtml(when)}</td>` +
            '</tr>';
    }
    return html;
}

function alertRowsFromHtml(alert, html) {
    const fragment = rowsFromHtml(html);
    for (const row of fragment.children) {
        setRowData(row, alert);
    }
    return fragment;
}

function createAlertRows(alert, isNew = false) {
    return alertRowsFromHtml(alert, alertRowsHtml(alert, isNew));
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

const KIND_FILTER_FIELDS = new Set(FILTER_SWITCHES.slice(0, 11).map((s) => s.field));
const TIER_FILTER_FIELDS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };
const TIER_RANKS = { A: 1, B: 2, C: 3 };
const MINUTE_MS = 60 * 1000;
const DIAG_REPORT_MS = 10000;
const DIAG_HEARTBEAT_MS = 200;
const DIAG_BLOCKED_MS = 500;
const SLOW_RENDER_MS = 50;

// Only the newest filter save may replace the settings copy, whatever order
// the replies come back in.
let filterSaveSerial = 0;

function alertListCap() {
    const cap = currentSettings ? Math.floor(Number(currentSettings.max_alerts)) : 0;
    return cap > 0 ? cap : DEFAULT_MAX_ALERTS;
}

function _startDiagnostics() {
    if (_diagHeartbeatId !== null) {
        return;
    }
    _diagReportId = setInterval(() => {
        const now = performance.now();
        if (_diagEventCount > 0) {
            const seconds = (now - _diagLastReport) / 1000;
            const rate = seconds > 0 ? _diagEventCount / seconds : 0;
            console.log(`[DIAG] ${_diagEventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | ` +
                `alerts: ${alerts.length} | DOM rows: ${dom.alertTbody.rows.length}`);
        }
        _diagEventCount = 0;
        _diagLastReport = now;
    }, DIAG_REPORT_MS);
    _diagHeartbeatId = setInterval(() => {
        const now = performance.now();
        const gap = now - _diagLastHeartbeat;
        if (gap > DIAG_BLOCKED_MS) {
            console.warn(`[DIAG] Main thread blocked for ${Math.round(gap)}ms`);
        }
        _diagLastHeartbeat = now;
    }, DIAG_HEARTBEAT_MS);
}

function addAlert(alert) {
    _diagEventCount++;
    applyCachedNewsContext(alert);

    const cap = alertListCap();
    if (isPaused) {
        // A resume keeps at most the cap, so holding more would only cost memory.
        pausedAlerts.unshift(alert);
        if (pausedAlerts.length > cap) {
            pausedAlerts.length = cap;
        }
        updatePauseButton();
        return;
    }

    alerts.unshift(alert);
    if (alerts.length > cap) {
        alerts.length = cap;
    }
    scheduleRender('symbols', 'stats');

    if (groupingEnabled) {
        scheduleRender('alerts');
        return;
    }
    if (!passesFilter(alert)) {
        return;
    }

    // This path touches no row that it does not have to. A row the script has
    // touched holds a script object that keeps the row and all its cells
    // alive after it left the table, until the engine's next full collection,
    // which at hundreds of rows a second can be minutes and hundreds of
    // megabytes away. Rows nothing refers to are freed as they leave.
    const body = dom.alertTbody;
    if (body.querySelector(':scope > tr:first-child > td.empty-state:only-child')) {
        body.textContent = '';
    }
    const mark = String(++liveRowMark);
    body.prepend(rowsFromHtml(liveAlertRowsHtml(alert, mark)));
    const rows = body.rows;
    while (rows.length > MAX_LIVE_TABLE_ROWS) {
        body.deleteRow(-1);
    }
    setTimeout(() => {
        for (const row of body.querySelectorAll(`tr[data-flash="${mark}"]`)) {
            row.classList.remove('new-row');
            row.removeAttribute('data-flash');
        }
    }, NEW_ROW_FLASH_MS);
}

// Numbers the live insertions, so the flash timer finds its own rows.
let liveRowMark = 0;

// The rows of `createAlertRows(alert, true)` as markup, the data values
// written as the attributes that setting them would make (in the same
// order), plus the insertion's mark until its flash ends.
function liveAlertRowsHtml(alert, mark) {
    const data = ` data-symbol="${escapeHtml(alert.symbol ?? '')}"` +
        ` data-alert-timestamp="${escapeHtml(alert.timestamp ?? '')}"` +
        ` data-alert-price="${isSet(alert.price) ? escapeHtml(String(alert.price)) : ''}"` +
        ` data-flash="${mark}`;
    return alertRowsHtml(alert).replace(NEW_ROW_CLASS_PATTERN, `$& new-row"${data}`);
}

// Rows already in the table, by the alert they show, with the signature they
// were built from. A redraw keeps every row whose signature still matches and
// moves as few rows as it can, so the engine styles and lays out only what
// changed instead of hundreds of fresh rows per frame. Rows inserted live are
// not in it (that path keeps no hold on its rows): a redraw builds them anew.
let drawnRows = new Map();
let drawnChildRows = new Map();

// The row class attribute of an alert's rows, where the live path adds its flag.
const NEW_ROW_CLASS_PATTERN = /alert-row-[123](?=")/g;

// The markup says everything the rows show; the data values are added because
// the markup rounds the price and the time.
function drawnRowsSignature(alert, html, variant = '') {
    const price = isSet(alert.price) ? String(alert.price) : '';
    return `${variant}\u0000${alert.symbol ?? ''}\u0000${alert.timestamp ?? ''}\u0000${price}\u0000${html}`;
}

// The rows drawn for `alert` last time when they still match, else new ones.
// An alert that the list holds twice gets fresh rows for its second place.
function reusableRows(previous, next, alert, signature, build) {
    if (next.has(alert)) {
        return Array.from(build().children);
    }
    const entry = previous.get(alert);
    let rows;
    if (entry && entry.signature === signature) {
        rows = entry.rows;
        // A full redraw never flashes.
        for (const row of rows) {
            if (row.classList.contains('new-row')) {
                row.classList.remove('new-row');
            }
        }
    } else {
        rows = Array.from(build().children);
    }
    next.set(alert, { signature, rows });
    return rows;
}

// Longest increasing run (not necessarily adjacent) of the positions, as a set
// of indexes into `positions`; -1 marks a row that is not in the table yet.
function longestIncreasingRun(positions) {
    const tails = [];
    const previous = new Array(positions.length);
    for (let i = 0; i < positions.length; i++) {
        const value = positions[i];
        if (value < 0) {
            continue;
        }
        let low = 0;
        let high = tails.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (positions[tails[mid]] < value) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        previous[i] = low > 0 ? tails[low - 1] : -1;
        tails[low] = i;
    }
    const run = new Set();
    for (let i = tails.length > 0 ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) {
        run.add(i);
    }
    return run;
}

// Makes the table body hold exactly `wanted`, in order: rows that are not
// wanted go, and of the rows that stay, the longest run already in order is
// left alone while the others are moved or inserted around it.
function placeRows(body, wanted) {
    const wantedSet = new Set(wanted);
    const position = new Map();
    let index = 0;
    for (let row = body.firstChild; row !== null;) {
        const next = row.nextSibling;
        if (wantedSet.has(row)) {
            position.set(row, index++);
        } else {
            row.remove();
        }
        row = next;
    }
    const stays = longestIncreasingRun(wanted.map((row) => position.get(row) ?? -1));
    let anchor = null;
    for (let i = wanted.length - 1; i >= 0; i--) {
        const row = wanted[i];
        if (!stays.has(i)) {
            body.insertBefore(row, anchor);
        }
        anchor = row;
    }
}

function emptyStateRow() {
    const row = document.createElement('tr');
    const cell = document.createElement('td');
    cell.colSpan = 8;
    cell.className = 'empty-state';
    const heading = document.createElement('h3');
    heading.textContent = 'No alerts yet';
    const text = document.createElement('p');
    text.textContent = 'Waiting for alerts...';
    cell.append(heading, text);
    row.append(cell);
    return row;
}

function renderAlerts() {
    const shown = sortAlerts(alerts.filter(passesFilter));
    const nextRows = new Map();
    const nextChildRows = new Map();
    const wanted = [];

    if (shown.length === 0) {
        wanted.push(emptyStateRow());
    } else if (groupingEnabled) {
        for (const group of groupAlerts(shown).slice(0, MAX_RENDERED_ALERTS)) {
            const { alert, count, key } = group;
            const expanded = count > 1 && expandedGroups.has(key);
            const html = alertRowsHtml(alert);
            const variant = count > 1 ? `${count}${expanded ? '+' : '-'}` : '';
            wanted.push(...reusableRows(drawnRows, nextRows, alert, drawnRowsSignature(alert, html, variant),
                () => groupHeadRows(alertRowsFromHtml(alert, html), alert, count)));
            if (expanded) {
                for (const member of group.alerts.slice(1)) {
                    const childHtml = groupChildRowHtml(member, key);
                    wanted.push(...reusableRows(drawnChildRows, nextChildRows, member,
                        drawnRowsSignature(member, childHtml, key), () => groupChildRowFromHtml(member, key, childHtml)));
                }
            }
        }
    } else {
        for (const alert of shown.slice(0, MAX_RENDERED_ALERTS)) {
            const html = alertRowsHtml(alert);
            wanted.push(...reusableRows(drawnRows, nextRows, alert, drawnRowsSignature(alert, html),
                () => alertRowsFromHtml(alert, html)));
        }
    }

    placeRows(dom.alertTbody, wanted);
    drawnRows = nextRows;
    drawnChildRows = nextChildRows;
    updateFilterBanner();
}

function floatAboveLimit(alert) {
    return filters.max_float > 0 && isSet(alert.float_shares) && alert.float_shares !== 0 &&
        alert.float_shares > filters.max_float;
}

function passesFilter(alert) {
    if (mutedSymbols.has(alert.symbol)) {
        return false;
    }
    if (KIND_FILTER_FIELDS.has(alert.alert_type) && !filters[alert.alert_type]) {
        return false;
    }
    const tierField = TIER_FILTER_FIELDS[String(alert.tier_display ?? '').toUpperCase()];
    if (tierField && !filters[tierField]) {
        return false;
    }
    if (floatAboveLimit(alert)) {
        return false;
    }
    if (selectedSymbols.size > 0 && !selectedSymbols.has(alert.symbol)) {
        return false;
    }
    if (timeRangeMinutes > 0) {
        const age = Date.now() - new Date(alert.timestamp).getTime();
        if (age > timeRangeMinutes * MINUTE_MS) {
            return false;
        }
    }
    return true;
}

// A time that cannot be read sorts as the epoch rather than breaking the order.
function epochMs(text) {
    const ms = isNonEmptyText(text) ? new Date(text).getTime() : 0;
    return Number.isNaN(ms) ? 0 : ms;
}

const SORT_KEYS = {
    time: (alert) => epochMs(alert.timestamp),
    type: (alert) => String(alert.alert_type ?? ''),
    symbol: (alert) => String(alert.symbol ?? ''),
    price: (alert) => Number(alert.price) || 0,
    volume: (alert) => Number(alert.volume_ratio) || 0,
    float: (alert) => Number(alert.float_shares) || 0,
    split: (alert) => epochMs(alert.reverse_split_date),
    tier: (alert) => TIER_RANKS[String(alert.tier_display ?? '').toUpperCase()] || 4,
};

const TEXT_COLLATOR = new Intl.Collator();

function sortAlerts(alertsToSort) {
    const keyOf = SORT_KEYS[sortColumn] || SORT_KEYS.time;
    const direction = sortDirection === 'asc' ? 1 : -1;
    // Keys are read once per alert, not once per comparison.
    const keyed = alertsToSort.map((alert) => ({ alert, key: keyOf(alert) }));
    keyed.sort((x, y) => {
        const order = typeof x.key === 'string' ? TEXT_COLLATOR.compare(x.key, y.key) : x.key - y.key;
        return order * direction;
    });
    return keyed.map((entry) => entry.alert);
}

function groupKeyOf(alert) {
    return `${alert.symbol}:${alert.alert_type}`;
}

function groupAlerts(filteredAlerts) {
    const groups = new Map();
    for (const alert of filteredAlerts) {
        const key = groupKeyOf(alert);
        let group = groups.get(key);
        if (!group) {
            group = { key, alert, count: 0, alerts: [] };
            groups.set(key, group);
        }
        group.count++;
        group.alerts.push(alert);
    }
    return Array.from(groups.values());
}

function createGroupedAlertRows(alert, count, allAlerts, isNew = false) {
    const fragment = groupHeadRows(createAlertRows(alert, isNew), alert, count);
    const key = groupKeyOf(alert);
    if (count > 1 && expandedGroups.has(key)) {
        for (const member of allAlerts.slice(1)) {
            fragment.append(createGroupChildRows(member, key));
        }
    }
    return fragment;
}

// Marks the rows of a group's head in `fragment` and gives it the expand icon
// and the count.
function groupHeadRows(fragment, alert, count) {
    if (count <= 1) {
        return fragment;
    }
    const key = groupKeyOf(alert);
    const expanded = expandedGroups.has(key);
    for (const row of fragment.children) {
        row.classList.add('grouped');
    }

    const icon = document.createElement('span');
    icon.className = expanded ? 'group-expand-icon expanded' : 'group-expand-icon';
    icon.dataset.groupKey = key;
    icon.textContent = expanded ? '\u25be' : '\u25b8';
    const countBadge = document.createElement('span');
    countBadge.className = 'group-count';
    countBadge.textContent = String(count);
    fragment.firstElementChild.cells[1].prepend(icon, countBadge);
    return fragment;
}

function groupChildRowHtml(alert, groupKey) {
    return `<tr class="${tierClass(alert)} alert-row-1 group-child">` +
        `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
        `<td>${typeBadgeHtml(alert)}</td>` +
        `<td class="symbol">${escapeHtml(alert.symbol)}</td>` +
        `<td class="price">${priceCellHtml(alert)}</td>` +
        `<td class="volume">${volumeCellHtml(alert)}</td>` +
        `<td class="float">${isNonEmptyText(alert.float_display) ? escapeHtml(alert.float_display) : '-'}</td>` +
        `<td class="details">${formatAlertDetails(alert)}</td>` +
        `<td>${tierBadgeHtml(alert)}</td>` +
        '</tr>';
}

function groupChildRowFromHtml(alert, groupKey, html) {
    const fragment = rowsFromHtml(html);
    const row = fragment.firstElementChild;
    setRowData(row, alert);
    row.dataset.groupKey = groupKey;
    return fragment;
}

function createGroupChildRows(alert, groupKey) {
    return groupChildRowFromHtml(alert, groupKey, groupChildRowHtml(alert, groupKey));
}

function updateFilterBanner() {
    if (filters.max_float > 0 && !bannerDismissed) {
        let hidden = 0;
        for (const alert of alerts) {
            if (floatAboveLimit(alert)) {
                hidden++;
            }
        }
        dom.filterBannerText.textContent = `Float \u2264${filters.max_float / 1000000}M \u2014 ` +
            `${hidden} alert${hidden === 1 ? '' : 's'} hidden`;
        dom.activeFilterBanner.classList.remove('hidden');
    } else {
        dom.activeFilterBanner.classList.add('hidden');
    }
}

function handleSortClick(column) {
    if (column === sortColumn) {
        sortDirection = sortDirection === 'desc' ? 'asc' : 'desc';
    } else {
        sortColumn = column;
        sortDirection = 'desc';
    }
    updateSortIndicators();
    renderAlerts();
}

function updateSortIndicators() {
    for (const head of dom.sortableHeads) {
        head.classList.remove('sorted', 'desc');
        if (head.dataset.sort === sortColumn) {
            head.classList.add('sorted');
            if (sortDirection === 'desc') {
                head.classList.add('desc');
            }
        }
    }
}

function toggleGrouping() {
    groupingEnabled = dom.groupAlerts.checked;
    renderAlerts();
}

function togglePause() {
    isPaused = !isPaused;
    if (!isPaused && pausedAlerts.length > 0) {
        alerts = pausedAlerts.concat(alerts);
        const cap = alertListCap();
        if (alerts.length > cap) {
            alerts.length = cap;
        }
        pausedAlerts = [];
        updateSymbolCounts();
        updateStats();
        renderSymbolList();
        renderAlerts();
    }
    updatePauseButton();
}

function updatePauseButton() {
    if (isPaused) {
        dom.pauseBtn.textContent = `Resume (${pausedAlerts.length})`;
        dom.pauseBtn.classList.add('paused');
    } else {
        dom.pauseBtn.textContent = 'Pause';
        dom.pauseBtn.classList.remove('paused');
    }
}

function setAllFilterSwitches(on) {
    for (const { field, input } of FILTER_SWITCHES) {
        filters[field] = on;
        input.checked = on;
    }
    filters.max_float = 0;
    dom.filterFloatOff.checked = true;
    renderAlerts();
    saveFilterSettings();
}

function selectAllFilters() {
    setAllFilterSwitches(true);
}

function clearAllFilters() {
    setAllFilterSwitches(false);
}

function saveFilterSettings() {
    if (currentSettings === null) {
        return;
    }
    const settings = { ...currentSettings };
    for (const { field, key } of FILTER_SWITCHES) {
        settings[key] = filters[field];
    }
    settings.max_float_filter = filters.max_float;
    settings.float_color_scheme = colorSchemes.float;
    settings.volume_color_scheme = colorSchemes.volume;
    settings.filter_news_by_symbol = filterNewsBySymbol;
    settings.filter_patterns_by_symbol = filterPatternsBySymbol;

    const serial = ++filterSaveSerial;
    invoke('update_settings', { settings }).then(() => {
        if (serial === filterSaveSerial) {
            currentSettings = settings;
        }
    }, (error) => {
        console.error('Failed to save filter settings:', error);
    });
}

// Plain code-unit order: upper-case letters before lower-case ones.
function sortedSymbols() {
    return Array.from(symbolCounts.keys()).sort();
}

function renderSymbolList() {
    const query = symbolSearchQuery.toLowerCase();
    const fragment = document.createDocumentFragment();
    for (const symbol of sortedSymbols()) {
        if (query && !String(symbol).toLowerCase().includes(query)) {
            continue;
        }
        const item = document.createElement('div');
        item.className = 'symbol-item';
        if (selectedSymbols.has(symbol)) {
            item.classList.add('selected');
        }
        if (mutedSymbols.has(symbol)) {
            item.classList.add('muted');
        }
        item.dataset.symbol = symbol;
        const name = document.createElement('span');
        name.className = 'symbol-name';
        name.textContent = symbol;
        const count = document.createElement('span');
        count.className = 'symbol-count';
        count.textContent = String(symbolCounts.get(symbol));
        item.append(name, count);
        fragment.append(item);
    }
    dom.symbolList.replaceChildren(fragment);
}

// ===========================================================================
// Pattern and news panes
// ===========================================================================

const PATTERN_DIRECTIONS = {
    long: { mark: '\u25b2', class: 'long' },
    short: { mark: '\u25bc', class: 'short' },
};
const PATTERN_NEUTRAL = { mark: '\u25cf', class: 'neutral' };
const PATTERN_TIER_CLASSES = { a: 'tier-a', b: 'tier-b', fade: 'tier-fade' };

const PROVIDER_SOURCES = {
    BZ: 'ibkr-bz',
    'DJ-N': 'ibkr-djnl',
    'DJ-RTG': 'ibkr-djnl',
    'DJ-RTS': 'ibkr-djnl',
    FLY: 'ibkr-fly',
};

const NEWS_SOURCE_BADGES = {
    benzinga: { class: 'bz', text: 'BZ' },
    'ibkr-bz': { class: 'bz', text: 'BZ' },
    'dow jones': { class: 'dj', text: 'DJ' },
    dowjones: { class: 'dj', text: 'DJ' },
    'ibkr-djnl': { class: 'dj', text: 'DJ' },
    fly: { class: 'fly', text: 'FLY' },
    'fly on the wall': { class: 'fly', text: 'FLY' },
    'ibkr-fly': { class: 'fly', text: 'FLY' },
    alpaca: { class: 'alp', text: 'ALP' },
};

const PANE_MIN_HEIGHT = 100;
const PANE_MAX_HEIGHT = 600;
const PANE_MIN_WIDTH = 100;
const PANE_HANDLE_WIDTH = 4;

// Elements that can run script or submit data: dropped with everything inside.
const ARTICLE_DROPPED_TAGS = new Set([
    'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'input',
    'button', 'select', 'textarea', 'option', 'template', 'noscript', 'svg', 'math', 'link', 'meta',
    'base', 'title', 'head', 'audio', 'video', 'source', 'track', 'canvas', 'dialog', 'portal',
]);
const ARTICLE_KEPT_TAGS = new Set([
    'p', 'a', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'code', 'pre',
    'b', 'strong', 'i', 'em', 'img', 'hr', 'br',
]);

// Only absolute http and https addresses survive; the parsed form is returned
// so that what goes into the page is exactly what was checked.
function webAddress(value) {
    if (!isNonEmptyText(value)) {
        return null;
    }
    let url;
    try {
        url = new URL(value.trim());
    } catch (error) {
        return null;
    }
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

function setFeedBadge(badge, connected) {
    const on = connected === true;
    badge.textContent = on ? 'Connected' : 'Disconnected';
    badge.className = on ? 'status connected small' : 'status disconnected small';
}

function setPatternConnectionStatus(connected) {
    setFeedBadge(dom.patternConnectionStatus, connected);
}

function setNewsConnectionStatus(connected) {
    setFeedBadge(dom.newsConnectionStatus, connected);
}

function addPatternAlert(pattern) {
    _diagEventCount++;
    patternAlerts.unshift(pattern);
    if (patternAlerts.length > MAX_PATTERN_ALERTS) {
        patternAlerts = patternAlerts.slice(0, MAX_PATTERN_ALERTS);
    }
    scheduleRender('patterns');
}

// One timer per render takes the flash off every item that still has it.
function clearFlashLater(list) {
    setTimeout(() => {
        for (const item of list.querySelectorAll('.new-row')) {
            item.classList.remove('new-row');
        }
    }, NEW_ROW_FLASH_MS);
}

function patternItemHtml(pattern, flash) {
    const direction = Object.hasOwn(PATTERN_DIRECTIONS, String(pattern.direction ?? '').toLowerCase())
        ? PATTERN_DIRECTIONS[String(pattern.direction).toLowerCase()] : PATTERN_NEUTRAL;
    const type = isNonEmptyText(pattern.pattern_type) ? pattern.pattern_type.replaceAll('_', ' ') : 'unknown';
    const price = typeof pattern.entry_price === 'number' ? pattern.entry_price.toFixed(2) : '0.00';
    const tier = isNonEmptyText(pattern.tier) ? pattern.tier : '';
    const tierClass = Object.hasOwn(PATTERN_TIER_CLASSES, tier.toLowerCase()) ? PATTERN_TIER_CLASSES[tier.toLowerCase()] : 'tier-c';
    const tierLetter = tier ? tier.charAt(0).toUpperCase() : 'C';
    return `<div class="pattern-item${flash ? ' new-row' : ''}" data-symbol="${escapeHtml(pattern.symbol)}">` +
        `<span class="pattern-symbol">${escapeHtml(pattern.symbol)}</span>` +
        `<span class="pattern-direction ${direction.class}">${direction.mark}</span>` +
        `<span class="pattern-type">${escapeHtml(type)}</span>` +
        `<span class="pattern-price">@$${price}</span>` +
        `<span class="pattern-tier ${tierClass}">${escapeHtml(tierLetter)}</span>` +
        `<span class="pattern-time">${escapeHtml(formatTime(pattern.timestamp))}</span>` +
        '</div>';
}

function renderPatternList(isNew = false) {
    dom.patternList.replaceChildren();
    const narrowed = filterPatternsBySymbol && selectedSymbols.size > 0;
    const shown = narrowed ? patternAlerts.filter((p) => selectedSymbols.has(p.symbol)) : patternAlerts;
    const html = shown.map((pattern, i) => patternItemHtml(pattern, isNew && i === 0)).join('');
    dom.patternList.append(rowsFromHtml(html));
    if (isNew) {
        clearFlashLater(dom.patternList);
    }
}

function handleNewsContext(context) {
    _diagEventCount++;
    if (!context || context.has_breaking_news !== true || !isNonEmptyText(context.symbol)) {
        return;
    }
    const articles = Array.isArray(context.articles) ? context.articles : [];
    const top = articles.length > 0 ? articles[0] : null;
    const headline = top ? top.headline : 'Breaking news available';
    const time = top ? top.article_time : context.timestamp;
    const keywords = Array.isArray(context.keywords) ? context.keywords : [];
    const sentiment = isSet(context.news_sentiment) ? context.news_sentiment : null;

    newsContextCache.set(context.symbol, {
        headline,
        article_time: time,
        keywords,
        news_sentiment: sentiment,
        received_at: Date.now(),
    });

    let changed = false;
    for (const alert of alerts) {
        if (alert.symbol !== context.symbol) {
            continue;
        }
        alert.has_breaking_news = true;
        alert.news_headline = headline;
        alert.latest_news_ts = time;
        alert.breaking_news_keywords = keywords.slice();
        if (sentiment !== null) {
            alert.news_sentiment = sentiment;
        }
        changed = true;
    }
    if (changed) {
        scheduleRender('alerts');
    }

    if (articles.length === 0) {
        return;
    }
    const known = new Set();
    for (const article of newsArticles) {
        known.add(article.article_id);
    }
    for (const article of pausedNewsArticles) {
        known.add(article.article_id);
    }
    // Array.prototype.sort is stable, so articles of one time keep their order.
    const oldestFirst = articles.slice().sort((a, b) => articleTimeMs(a) - articleTimeMs(b));
    for (const article of oldestFirst) {
        if (known.has(article.article_id)) {
            continue;
        }
        known.add(article.article_id);
        addNewsArticle({
            article_id: article.article_id,
            timestamp: article.article_time,
            source: providerCodeToSource(article.provider),
            symbols: [context.symbol],
            headline: article.headline,
            is_contract_news: true,
            has_content: false,
        });
    }
}

// An unreadable time sorts as the oldest, so it never displaces a dated article.
function articleTimeMs(article) {
    const date = parseTime(article.article_time);
    return date ? date.getTime() : Number.NEGATIVE_INFINITY;
}

function applyCachedNewsContext(alert) {
    const entry = newsContextCache.get(alert.symbol);
    if (!entry || Date.now() - entry.received_at > NEWS_CONTEXT_MAX_AGE_MS) {
        return;
    }
    alert.has_breaking_news = true;
    alert.news_headline = entry.headline;
    alert.latest_news_ts = entry.article_time;
    alert.breaking_news_keywords = entry.keywords.slice();
    if (entry.news_sentiment !== null) {
        alert.news_sentiment = entry.news_sentiment;
    }
}

function addNewsArticle(article) {
    _diagEventCount++;
    if (isNewsPaused) {
        pausedNewsArticles.unshift(article);
        updateNewsPauseLabel();
        return;
    }
    newsArticles.unshift(article);
    if (newsArticles.length > MAX_NEWS_ARTICLES) {
        newsArticles = newsArticles.slice(0, MAX_NEWS_ARTICLES);
    }
    scheduleRender('news');
}

function newsItemHtml(article, flash) {
    const classes = ['news-item'];
    if (article.is_contract_news === true) {
        classes.push('contract-news');
    }
    if (selectedNewsItem !== null && article.article_id === selectedNewsItem) {
        classes.push('selected');
    }
    if (flash) {
        classes.push('new-row');
    }
    const badgeClass = getNewsSourceClass(article.source);
    const symbols = Array.isArray(article.symbols) ? article.symbols.slice(0, 3).join(', ') : '';
    const when = isNonEmptyText(article.timestamp) ? article.timestamp : article.created_at;
    return `<div class="${classes.join(' ')}" data-article-id="${escapeHtml(article.article_id)}">` +
        `<span class="news-source-badge${badgeClass ? ` ${badgeClass}` : ''}">` +
        `${escapeHtml(getShortSourceName(article.source))}</span>` +
        `<span class="news-symbols">${escapeHtml(symbols)}</span>` +
        `<span class="news-headline">${escapeHtml(article.headline)}</span>` +
        `<span class="news-time">${escapeHtml(formatDateTime(when))}</span>` +
        '</div>';
}

function renderNewsList(isNew = false) {
    dom.newsList.replaceChildren();
    if (isLoadingSymbolNews) {
        const loading = document.createElement('div');
        loading.className = 'news-loading';
        loading.textContent = 'Loading news...';
        dom.newsList.append(loading);
        return;
    }
    let shown;
    if (selectedSymbols.size > 0 && symbolNewsArticles.length > 0) {
        shown = symbolNewsArticles;
    } else if (filterNewsBySymbol && selectedSymbols.size > 0) {
        shown = newsArticles.filter((article) =>
            Array.isArray(article.symbols) && article.symbols.some((s) => selectedSymbols.has(s)));
    } else {
        shown = newsArticles;
    }
    const html = shown.map((article, i) => newsItemHtml(article, isNew && i === 0)).join('');
    dom.newsList.append(rowsFromHtml(html));
    if (isNew) {
        clearFlashLater(dom.newsList);
    }
}

function toggleNewsPause() {
    isNewsPaused = dom.pauseNews.checked;
    if (!isNewsPaused && pausedNewsArticles.length > 0) {
        newsArticles = pausedNewsArticles.concat(newsArticles).slice(0, MAX_NEWS_ARTICLES);
        pausedNewsArticles = [];
        renderNewsList();
    }
    updateNewsPauseLabel();
}

function updateNewsPauseLabel() {
    const label = dom.pauseNews.nextElementSibling;
    if (!label) {
        return;
    }
    label.textContent = isNewsPaused && pausedNewsArticles.length > 0
        ? `Pause (${pausedNewsArticles.length})` : 'Pause';
}

function selectNewsItem(articleId) {
    selectedNewsItem = articleId;
    scheduleRender('news');
}

function stepNewsSelection(step) {
    if (newsArticles.length === 0) {
        return;
    }
    const count = newsArticles.length;
    const at = selectedNewsItem === null ? -1 : newsArticles.findIndex((a) => a.article_id === selectedNewsItem);
    let next;
    if (step > 0) {
        next = (at + 1) % count;
    } else {
        next = at <= 0 ? count - 1 : at - 1;
    }
    selectedNewsItem = newsArticles[next].article_id;
    renderNewsList();
    scrollNewsItemIntoView(selectedNewsItem);
}

function selectNextNewsItem() {
    stepNewsSelection(1);
}

function selectPrevNewsItem() {
    stepNewsSelection(-1);
}

function scrollNewsItemIntoView(articleId) {
    for (const item of dom.newsList.querySelectorAll('.news-item')) {
        if (item.dataset.articleId === String(articleId)) {
            item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
            return;
        }
    }
}

function providerCodeToSource(code) {
    if (!isNonEmptyText(code)) {
        return 'ibkr';
    }
    const upper = code.toUpperCase();
    return Object.hasOwn(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : code;
}

function newsSourceBadge(source) {
    const key = isNonEmptyText(source) ? source.toLowerCase() : '';
    return Object.hasOwn(NEWS_SOURCE_BADGES, key) ? NEWS_SOURCE_BADGES[key] : null;
}

// The badge's colour class, or the empty text for a source without one.
function getNewsSourceClass(source) {
    const badge = newsSourceBadge(source);
    return badge ? badge.class : '';
}

function getShortSourceName(source) {
    const badge = newsSourceBadge(source);
    if (badge) {
        return badge.text;
    }
    return isNonEmptyText(source) ? source.slice(0, 3).toUpperCase() : 'UNK';
}

function copyArticleAttributes(from, to) {
    if (to.localName === 'a') {
        const href = webAddress(from.getAttribute('href'));
        if (href) {
            to.setAttribute('href', href);
            to.setAttribute('target', '_blank');
            to.setAttribute('rel', 'noopener noreferrer');
        }
    } else if (to.localName === 'img') {
        const src = webAddress(from.getAttribute('src'));
        if (src) {
            to.setAttribute('src', src);
        }
        if (from.hasAttribute('alt')) {
            to.setAttribute('alt', from.getAttribute('alt'));
        }
    }
    if (from.hasAttribute('title')) {
        to.setAttribute('title', from.getAttribute('title'));
    }
}

// Rebuilds the parsed tree node by node in the page's document, so that no
// markup is ever serialised and parsed a second time: only kept elements with
// their few checked attributes and plain text come out.
function copyArticleNodes(from, into) {
    for (const node of from.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) {
            into.append(document.createTextNode(node.data));
        } else if (node.nodeType === Node.ELEMENT_NODE) {
            const tag = node.localName;
            if (node.namespaceURI !== 'http://www.w3.org/1999/xhtml' || ARTICLE_DROPPED_TAGS.has(tag)) {
                continue;
            }
            if (ARTICLE_KEPT_TAGS.has(tag)) {
                const copy = document.createElement(tag);
                copyArticleAttributes(node, copy);
                copyArticleNodes(node, copy);
                into.append(copy);
            } else {
                copyArticleNodes(node, into);
            }
        }
    }
}

// The parse is inert: a document made by DOMParser runs no script and loads
// nothing.
function sanitizeArticleHtml(html) {
    const parsed = new DOMParser().parseFromString(String(html), 'text/html');
    const fragment = document.createDocumentFragment();
    copyArticleNodes(parsed.body, fragment);
    return fragment;
}

function showArticleHtml(html) {
    dom.newsModalContent.replaceChildren(sanitizeArticleHtml(html));
}

function showArticleText(text) {
    dom.newsModalContent.textContent = text;
}

// Each opening takes a new number; a reply for an article that is no longer
// the one shown is dropped.
let newsModalRequest = 0;

async function openNewsModal(article) {
    const request = ++newsModalRequest;
    dom.newsModalHeadline.textContent = isNonEmptyText(article.headline) ? article.headline : 'News Article';
    const badgeClass = getNewsSourceClass(article.source);
    dom.newsModalSource.className = badgeClass ? `news-source-badge ${badgeClass}` : 'news-source-badge';
    dom.newsModalSource.textContent = getShortSourceName(article.source);
    dom.newsModalSymbols.textContent = Array.isArray(article.symbols) ? article.symbols.join(', ') : '';
    dom.newsModalTime.textContent = formatDateTime(isNonEmptyText(article.timestamp) ? article.timestamp : article.created_at);
    showArticleText('Loading...');
    const url = webAddress(article.url);
    if (url) {
        dom.newsModalUrl.setAttribute('href', url);
        dom.newsModalUrl.style.display = '';
    } else {
        dom.newsModalUrl.removeAttribute('href');
        dom.newsModalUrl.style.display = 'none';
    }
    dom.newsModal.classList.remove('hidden');

    let reply;
    try {
        reply = await invoke('fetch_article_content', { articleId: article.article_id });
    } catch (error) {
        if (request !== newsModalRequest) {
            return;
        }
        console.error('Failed to fetch article content:', error);
        if (isNonEmptyText(article.summary)) {
            showArticleHtml(article.summary);
        } else {
            showArticleText(`Failed to load content: ${error}`);
        }
        return;
    }
    if (request !== newsModalRequest) {
        return;
    }
    if (reply && isNonEmptyText(reply.content)) {
        showArticleHtml(reply.content);
    } else if (reply && isNonEmptyText(reply.summary)) {
        showArticleHtml(reply.summary);
    } else {
        showArticleText('No content available.');
    }
}

function closeNewsModal() {
    dom.newsModal.classList.add('hidden');
}

function paneWidths() {
    const total = dom.bottomPanes.getBoundingClientRect().width;
    const news = dom.newsPane.getBoundingClientRect().width;
    return { total, news };
}

function setNewsPaneWidth(width) {
    dom.newsPane.style.flex = '0 0 auto';
    dom.newsPane.style.width = `${width}px`;
}

function startPaneDrag(event, kind, handle, cursor) {
    event.preventDefault();
    resizeDrag = kind === 'height'
        ? { kind, startPos: event.clientY, startSize: dom.bottomPanes.getBoundingClientRect().height, handle }
        : { kind, startPos: event.clientX, startSize: dom.newsPane.getBoundingClientRect().width, handle };
    handle.classList.add('dragging');
    document.body.style.cursor = cursor;
    document.body.style.userSelect = 'none';
}

function movePaneDrag(event) {
    if (!resizeDrag) {
        return;
    }
    if (resizeDrag.kind === 'height') {
        const height = resizeDrag.startSize + (resizeDrag.startPos - event.clientY);
        dom.bottomPanes.style.height = `${Math.min(PANE_MAX_HEIGHT, Math.max(PANE_MIN_HEIGHT, height))}px`;
        return;
    }
    const news = Math.max(PANE_MIN_WIDTH, resizeDrag.startSize - (event.clientX - resizeDrag.startPos));
    const pattern = dom.bottomPanes.getBoundingClientRect().width - news - PANE_HANDLE_WIDTH;
    if (pattern >= PANE_MIN_WIDTH) {
        setNewsPaneWidth(news);
    }
}

async function endPaneDrag() {
    if (!resizeDrag) {
        return;
    }
    resizeDrag = null;
    dom.resizeHandleH.classList.remove('dragging');
    dom.resizeHandleV.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';

    const height = Math.round(dom.bottomPanes.getBoundingClientRect().height);
    const { total, news } = paneWidths();
    const ratio = (total - news - PANE_HANDLE_WIDTH) / (total - PANE_HANDLE_WIDTH);
    const settings = { ...(currentSettings || {}), bottom_panes_height: height, pattern_pane_ratio: ratio };
    try {
        await invoke('update_settings', { settings });
        if (currentSettings) {
            currentSettings.bottom_panes_height = height;
            currentSettings.pattern_pane_ratio = ratio;
        }
    } catch (error) {
        console.error('Failed to save resize settings:', error);
    }
}

function setupResizeHandles() {
    dom.resizeHandleH.addEventListener('mousedown', (event) => {
        startPaneDrag(event, 'height', dom.resizeHandleH, 'ns-resize');
    });
    dom.resizeHandleV.addEventListener('mousedown', (event) => {
        startPaneDrag(event, 'width', dom.resizeHandleV, 'ew-resize');
    });
    document.addEventListener('mousemove', movePaneDrag);
    document.addEventListener('mouseup', endPaneDrag);

    if (!currentSettings) {
        return;
    }
    if (currentSettings.bottom_panes_height) {
        dom.bottomPanes.style.height = `${currentSettings.bottom_panes_height}px`;
    }
    if (currentSettings.pattern_pane_ratio) {
        const total = dom.bottomPanes.getBoundingClientRect().width;
        const pattern = (total - PANE_HANDLE_WIDTH) * currentSettings.pattern_pane_ratio;
        setNewsPaneWidth(total - pattern - PANE_HANDLE_WIDTH);
    }
}

// ===========================================================================
// Settings dialog and alert sounds
// ===========================================================================

const SETTINGS_FALLBACKS = { maxAlerts: 1000, startupAlerts: 50, startupNews: 20, soundVolume: 30 };

function textOrEmpty(value) {
    return isNonEmptyText(value) ? value : '';
}

function textOr(value, fallback) {
    return isNonEmptyText(value) ? value : fallback;
}

function numberOr(value, fallback) {
    return isSet(value) ? value : fallback;
}

async function openSettings() {
    dom.settingsModal.classList.remove('hidden');
    try {
        const settings = await invoke('get_settings');
        currentSettings = settings;
        populateSettingsForm(settings);
    } catch (error) {
        console.error('Failed to get settings:', error);
        dom.apiUrl.value = '';
        dom.protocol.value = 'ws';
        dom.quicUrl.value = '';
        dom.minTier.value = 'C';
        dom.maxAlerts.value = String(SETTINGS_FALLBACKS.maxAlerts);
        dom.audioAlerts.checked = true;
    }
}

function closeSettings() {
    dom.settingsModal.classList.add('hidden');
}

function toggleSettings() {
    if (dom.settingsModal.classList.contains('hidden')) {
        openSettings();
    } else {
        closeSettings();
    }
}

function populateSettingsForm(settings) {
    dom.apiUrl.value = textOrEmpty(settings.api_url);
    dom.protocol.value = textOr(settings.protocol, 'ws');
    dom.quicUrl.value = textOrEmpty(settings.quic_url);
    dom.apiKey.value = textOrEmpty(settings.api_key);
    dom.minTier.value = isSet(settings.min_tier) ? String(settings.min_tier) : '';
    dom.maxAlerts.value = isSet(settings.max_alerts) ? String(settings.max_alerts) : '';
    dom.startupAlertsLimit.value = String(numberOr(settings.startup_alerts_limit, SETTINGS_FALLBACKS.startupAlerts));
    dom.startupNewsLimit.value = String(numberOr(settings.startup_news_limit, SETTINGS_FALLBACKS.startupNews));
    dom.audioAlerts.checked = settings.audio_alerts === true;
    dom.alertSound.value = textOr(settings.alert_sound, 'beep');
    const volume = numberOr(settings.sound_volume, SETTINGS_FALLBACKS.soundVolume);
    dom.soundVolume.value = String(volume);
    dom.volumeDisplay.textContent = `${volume}%`;
    dom.floatColorScheme.value = textOr(settings.float_color_scheme, 'green-cyan-red');
    dom.volumeColorScheme.value = textOr(settings.volume_color_scheme, 'orange-magenta');
}

// A number field's text as a whole number, or null when it is empty.
function wholeNumberField(input) {
    const value = Number.parseInt(input.value, 10);
    return Number.isNaN(value) ? null : value;
}

function trimmedOrNull(input) {
    const text = input.value.trim();
    return text === '' ? null : text;
}

function settingsFormRecord() {
    const record = { ...(currentSettings || {}) };
    record.api_url = trimmedOrNull(dom.apiUrl);
    record.protocol = dom.protocol.value;
    record.quic_url = dom.quicUrl.value.trim();
    record.api_key = trimmedOrNull(dom.apiKey);
    record.min_tier = dom.minTier.value;
    record.max_alerts = wholeNumberField(dom.maxAlerts);
    // A stored 0 is shown as 0 and goes back as 0; only an empty field takes the default.
    record.startup_alerts_limit = numberOr(wholeNumberField(dom.startupAlertsLimit), SETTINGS_FALLBACKS.startupAlerts);
    record.startup_news_limit = numberOr(wholeNumberField(dom.startupNewsLimit), SETTINGS_FALLBACKS.startupNews);
    record.audio_alerts = dom.audioAlerts.checked;
    record.alert_sound = dom.alertSound.value;
    record.sound_volume = numberOr(wholeNumberField(dom.soundVolume), SETTINGS_FALLBACKS.soundVolume);
    record.float_color_scheme = dom.floatColorScheme.value;
    record.volume_color_scheme = dom.volumeColorScheme.value;
    for (const { field, key } of FILTER_SWITCHES) {
        record[key] = filters[field];
    }
    record.max_float_filter = filters.max_float;
    record.filter_news_by_symbol = filterNewsBySymbol;
    record.filter_patterns_by_symbol = filterPatternsBySymbol;
    return record;
}

async function saveSettings(event) {
    if (event) {
        event.preventDefault();
    }
    const record = settingsFormRecord();
    try {
        await invoke('update_settings', { settings: record });
    } catch (error) {
        console.error('Failed to save settings:', error);
        window.alert(`Failed to save settings: ${error}`);
        return;
    }
    currentSettings = record;
    audioEnabled = record.audio_alerts;
    const schemesChanged = record.float_color_scheme !== colorSchemes.float ||
        record.volume_color_scheme !== colorSchemes.volume;
    colorSchemes.float = record.float_color_scheme;
    colorSchemes.volume = record.volume_color_scheme;
    soundType = record.alert_sound;
    soundVolume = record.sound_volume / 100;
    if (schemesChanged) {
        renderAlerts();
    }
    closeSettings();
}

function playAlertSound() {
    if (!audioEnabled) {
        return;
    }
    const sound = Object.hasOwn(soundDefinitions, soundType) ? soundDefinitions[soundType] : soundDefinitions.beep;
    playTone(getAudioContext(), sound);
    for (let i = 1; i < sound.count; i++) {
        setTimeout(() => playTone(getAudioContext(), sound), i * (sound.duration * 1000 + 50));
    }
}

function testSound() {
    playAlertSound();
}

function getAudioContext() {
    if (!sharedAudioCtx || sharedAudioCtx.state === 'closed') {
        sharedAudioCtx = new AudioContext();
    }
    if (sharedAudioCtx.state === 'suspended') {
        sharedAudioCtx.resume().catch(() => {});
    }
    return sharedAudioCtx;
}

function playTone(ctx, sound) {
    const now = ctx.currentTime;
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.frequency.value = sound.frequency;
    oscillator.type = sound.type;
    gain.gain.value = soundVolume;
    oscillator.start(now);
    const end = now + sound.duration;
    if (sound.decay) {
        gain.gain.setValueAtTime(soundVolume, now);
        gain.gain.exponentialRampToValueAtTime(0.001, end);
    } else {
        gain.gain.setValueAtTime(soundVolume, end - 0.02);
        gain.gain.exponentialRampToValueAtTime(0.001, end);
    }
    oscillator.stop(end);
}

// ===========================================================================
// Symbol dossier, candle chart and hover preview
// ===========================================================================

const DOSSIER_PER_PAGE = 50;
const CHART_BAR_LIMIT = 1000;
const PREVIEW_BAR_LIMIT = 120;
const PREVIEW_WIDTH = 300;
const PREVIEW_HEIGHT = 180;
const PREVIEW_CHART_HEIGHT = 155;
const PREVIEW_GAP = 8;
const PREVIEW_LIFT = 40;
const CHART_UP_COLOR = '#26a69a';
const CHART_DOWN_COLOR = '#ef5350';
const CHART_ALERT_COLOR = '#ff9800';
const CANDLE_COLORS = {
    upColor: CHART_UP_COLOR,
    borderUpColor: CHART_UP_COLOR,
    wickUpColor: CHART_UP_COLOR,
    downColor: CHART_DOWN_COLOR,
    borderDownColor: CHART_DOWN_COLOR,
    wickDownColor: CHART_DOWN_COLOR,
};

// Each opening and each closing takes a new number; the replies of an earlier
// opening are dropped, so a slow symbol never paints over the one now shown.
let dossierRequest = 0;
// Likewise for chart loads: a first load or a close outdates every load before it.
let chartLoadRequest = 0;
let chartPreviewRequest = 0;

function errorText(error) {
    return error instanceof Error ? error.message : String(error);
}

function requireKeys(record, keys, what) {
    if (!record || typeof record !== 'object') {
        throw new Error(`${what}: not an object`);
    }
    for (const key of keys) {
        if (!isSet(record[key])) {
            throw new Error(`${what}: missing key "${key}"`);
        }
    }
}

function formatNumber(value) {
    if (!isSet(value)) {
        return '-';
    }
    if (value >= 1e9) {
        return `${(value / 1e9).toFixed(2)}B`;
    }
    if (value >= 1e6) {
        return `${(value / 1e6).toFixed(2)}M`;
    }
    if (value >= 1e3) {
        return `${(value / 1e3).toFixed(1)}K`;
    }
    return Number(value).toLocaleString();
}

function setShown(element, shown) {
    element.style.display = shown ? '' : 'none';
}

function isDossierOpen() {
    return !dom.dossierPanel.classList.contains('hidden');
}

async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
    if (!isNonEmptyText(symbol)) {
        return;
    }
    const name = symbol.toUpperCase().trim();
    if (name === '') {
        return;
    }
    const request = ++dossierRequest;
    dossierSymbol = name;
    dossierAlertPage = 1;
    dossierAlertPages = 1;
    dossierNewsPage = 1;
    dossierNewsPages = 1;
    dom.dossierSymbolTitle.textContent = name;
    dom.dossierLoading.textContent = 'Loading...';
    setShown(dom.dossierLoading, true);
    setShown(dom.dossierContent, false);
    dom.dossierAlerts.replaceChildren();
    dom.dossierNews.replaceChildren();
    setShown(dom.dossierLoadMoreAlerts, false);
    setShown(dom.dossierLoadMoreNews, false);
    dom.dossierPanel.classList.remove('hidden');

    chartAlertTimestamp = isSet(alertTimestamp) ? alertTimestamp : null;
    chartAlertPrice = isSet(alertPrice) ? alertPrice : null;

    try {
        const profile = await invoke('fetch_symbol_profile', { symbol: name });
        if (request !== dossierRequest) {
            return;
        }
        renderDossierProfile(profile);
        const alertsPage = await invoke('fetch_symbol_alerts', { symbol: name, page: 1, perPage: DOSSIER_PER_PAGE });
        if (request !== dossierRequest) {
            return;
        }
        renderDossierAlerts(alertsPage, false);
        const newsPage = await invoke('fetch_symbol_news', { symbol: name, page: 1, perPage: DOSSIER_PER_PAGE });
        if (request !== dossierRequest) {
            return;
        }
        renderDossierNews(newsPage, false);
    } catch (error) {
        if (request !== dossierRequest) {
            return;
        }
        console.error('Failed to load dossier:', error);
        dom.dossierLoading.textContent = `Failed to load: ${errorText(error)}`;
        return;
    }
    setShown(dom.dossierLoading, false);
    setShown(dom.dossierContent, true);
    loadChart(name);
}

function closeSymbolDossier() {
    dossierRequest++;
    chartLoadRequest++;
    destroyChart();
    dom.dossierPanel.classList.add('hidden');
    dossierSymbol = null;
    chartAlertTimestamp = null;
    chartAlertPrice = null;
}

function profileRows(profile) {
    const text = (value) => (isNonEmptyText(value) ? value : '-');
    let reverseSplit = '-';
    if (isNonEmptyText(profile.last_reverse_split)) {
        reverseSplit = formatDateTime(profile.last_reverse_split);
        const ratio = profile.last_reverse_split_ratio;
        if (isSet(ratio) && ratio !== 0) {
            reverseSplit += ` (${ratio}:1)`;
        }
    }
    return [
        ['Company', text(profile.company_name)],
        ['Sector', text(profile.sector)],
        ['Industry', text(profile.industry)],
        ['Country', text(profile.country)],
        ['ETF', profile.is_etf === true ? 'Yes' : 'No'],
        ['Float', formatNumber(profile.float_shares)],
        ['Shares Out', formatNumber(profile.shares_outstanding)],
        ['Market Cap', isSet(profile.market_cap) && profile.market_cap !== 0 ? `$${formatNumber(profile.market_cap)}` : '-'],
        ['Shortable', formatNumber(profile.shortable_shares)],
        ['R/S', reverseSplit],
        ['Total Alerts', Number(profile.total_alerts).toLocaleString()],
        ['Total News', Number(profile.total_news).toLocaleString()],
        ['First Alert', isNonEmptyText(profile.first_alert) ? formatDateTime(profile.first_alert) : '-'],
        ['Last Alert', isNonEmptyText(profile.last_alert) ? formatDateTime(profile.last_alert) : '-'],
    ];
}

function renderDossierProfile(profile) {
    requireKeys(profile, ['total_alerts', 'total_news'], 'profile');
    const html = profileRows(profile).map(([label, value], i) =>
        `<div class="dossier-profile-item${i === 0 ? ' full-width' : ''}">` +
        `<span class="label">${escapeHtml(label)}</span><span class="value">${escapeHtml(value)}</span></div>`).join('');
    dom.dossierProfile.replaceChildren(rowsFromHtml(html));
}

function dossierAlertHtml(alert) {
    requireKeys(alert, ['price', 'percent_move', 'quality_tier'], 'alert');
    const type = formatAlertType(alert.alert_type);
    const move = Number(alert.percent_move);
    const tier = String(alert.quality_tier);
    return '<div class="dossier-alert-item">' +
        `<span class="dossier-alert-time">${escapeHtml(formatDateTime(alert.timestamp))}</span>` +
        `<span class="type-badge${type.class ? ` ${type.class}` : ''}">${escapeHtml(type.text)}</span>` +
        `<span class="dossier-alert-price">$${Number(alert.price).toFixed(2)} ` +
        `<span class="move ${signClass(move)}">${signed(move, 1)}%</span></span>` +
        `<span class="tier-badge tier-${escapeHtml(tier.toLowerCase())}">${escapeHtml(tier)}</span>` +
        '</div>';
}

function dossierNewsHtml(article) {
    const badgeClass = getNewsSourceClass(article.source);
    return `<div class="dossier-news-item" data-article-id="${escapeHtml(article.article_id)}">` +
        '<div class="dossier-news-meta">' +
        `<span class="dossier-news-time">${escapeHtml(formatDateTime(article.timestamp))}</span>` +
        `<span class="news-source-badge${badgeClass ? ` ${badgeClass}` : ''}">${escapeHtml(article.source)}</span>` +
        '</div>' +
        `<div class="dossier-news-headline">${escapeHtml(article.headline)}</div>` +
        '</div>';
}

// Builds the whole page of items before touching the list, so that a bad
// record leaves the list as it was.
function renderDossierPage(reply, listKey, itemHtml, list, countEl, button, append) {
    requireKeys(reply, ['page', 'pages', 'total', listKey], 'reply');
    if (!Array.isArray(reply[listKey])) {
        throw new Error(`reply: "${listKey}" is not a list`);
    }
    const fragment = rowsFromHtml(reply[listKey].map(itemHtml).join(''));
    countEl.textContent = `(${reply.total})`;
    if (append) {
        list.append(fragment);
    } else {
        list.replaceChildren(fragment);
    }
    setShown(button, reply.page < reply.pages);
}

function renderDossierAlerts(reply, append = false) {
    renderDossierPage(reply, 'alerts', dossierAlertHtml, dom.dossierAlerts, dom.dossierAlertCount,
        dom.dossierLoadMoreAlerts, append);
    dossierAlertPage = reply.page;
    dossierAlertPages = reply.pages;
}

function renderDossierNews(reply, append = false) {
    renderDossierPage(reply, 'articles', dossierNewsHtml, dom.dossierNews, dom.dossierNewsCount,
        dom.dossierLoadMoreNews, append);
    dossierNewsPage = reply.page;
    dossierNewsPages = reply.pages;
}

async function loadMoreDossierAlerts() {
    if (dossierSymbol === null || !(dossierAlertPage < dossierAlertPages)) {
        return;
    }
    const request = dossierRequest;
    try {
        const reply = await invoke('fetch_symbol_alerts',
            { symbol: dossierSymbol, page: dossierAlertPage + 1, perPage: DOSSIER_PER_PAGE });
        if (request === dossierRequest) {
            renderDossierAlerts(reply, true);
        }
    } catch (error) {
        console.error('Failed to load more alerts:', error);
    }
}

async function loadMoreDossierNews() {
    if (dossierSymbol === null || !(dossierNewsPage < dossierNewsPages)) {
        return;
    }
    const request = dossierRequest;
    try {
        const reply = await invoke('fetch_symbol_news',
            { symbol: dossierSymbol, page: dossierNewsPage + 1, perPage: DOSSIER_PER_PAGE });
        if (request === dossierRequest) {
            renderDossierNews(reply, true);
        }
    } catch (error) {
        console.error('Failed to load more news:', error);
    }
}

// The chart library formats its axis with the browser's language tag; a
// desktop running under the C locale reports one that Intl refuses, and the
// chart would then fail to paint at all.
function chartLocale() {
    const tag = navigator.language;
    try {
        return Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0 ? tag : 'en-US';
    } catch (error) {
        return 'en-US';
    }
}

function createChart() {
    destroyChart();
    const { createChart: makeChart, CrosshairMode } = window.LightweightCharts;
    chartInstance = makeChart(dom.dossierChart, {
        autoSize: true,
        localization: { locale: chartLocale() },
        layout: {
            background: { color: '#131722' },
            textColor: '#9B9EA3',
            attributionLogo: false,
        },
        grid: {
            vertLines: { color: '#1E222D' },
            horzLines: { color: '#1E222D' },
        },
        crosshair: { mode: CrosshairMode.Normal },
        rightPriceScale: { borderColor: '#2B2B43' },
        timeScale: {
            borderColor: '#2B2B43',
            timeVisible: chartTimeframe !== 'D',
            secondsVisible: chartTimeframe === '5s',
        },
    });
    candleSeries = chartInstance.addCandlestickSeries({ ...CANDLE_COLORS });
    volumeSeries = chartInstance.addHistogramSeries({
        color: CHART_UP_COLOR,
        priceFormat: { type: 'volume' },
        priceScaleId: '',
    });
    chartInstance.priceScale('').applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
}

function stopChartRefresh() {
    if (chartRefreshInterval !== null) {
        clearInterval(chartRefreshInterval);
        chartRefreshInterval = null;
    }
}

function destroyChart() {
    stopChartRefresh();
    if (chartInstance) {
        chartInstance.remove();
        chartInstance = null;
        candleSeries = null;
        volumeSeries = null;
    }
}

// The chart's axis reads times as UTC; shifting by the local offset makes it
// show local wall-clock time.
function localOffsetSeconds() {
    return -new Date().getTimezoneOffset() * 60;
}

function chartSeconds(text, offset) {
    return Math.floor(new Date(text).getTime() / 1000) + offset;
}

function candlesOf(bars, offset) {
    return bars.slice().reverse().map((bar) => ({
        time: chartSeconds(bar.ts, offset),
        open: bar.open,
        high: bar.high,
        low: bar.low,
        close: bar.close,
    }));
}

function markAlertCandle(candles, offset) {
    if (!isSet(chartAlertTimestamp) || candles.length === 0) {
        return;
    }
    const target = chartSeconds(chartAlertTimestamp, offset);
    let nearest = candles[0];
    for (const candle of candles) {
        if (Math.abs(candle.time - target) < Math.abs(nearest.time - target)) {
            nearest = candle;
        }
    }
    candleSeries.setMarkers([{
        time: nearest.time,
        position: 'aboveBar',
        color: CHART_ALERT_COLOR,
        shape: 'arrowDown',
        text: 'ALERT',
    }]);
}

async function loadChart(symbol, refresh = false) {
    if (!isNonEmptyText(symbol)) {
        return;
    }
    const request = refresh ? chartLoadRequest : ++chartLoadRequest;
    if (!refresh) {
        dom.dossierChartStatus.textContent = 'Loading...';
    }
    try {
        const bars = await invoke('fetch_candles', { symbol, timeframe: chartTimeframe, limit: CHART_BAR_LIMIT });
        if (request !== chartLoadRequest || (refresh && !chartInstance)) {
            return;
        }
        if (!Array.isArray(bars) || bars.length === 0) {
            if (!refresh) {
                dom.dossierChartStatus.textContent = 'No bar data available';
                createChart();
            }
            return;
        }
        let range = null;
        if (refresh) {
            try {
                range = chartInstance.timeScale().getVisibleLogicalRange();
            } catch (error) {
                range = null;
            }
        } else {
            createChart();
        }
        const offset = localOffsetSeconds();
        const candles = candlesOf(bars, offset);
        const volumes = bars.slice().reverse().map((bar, i) => ({
            time: candles[i].time,
            value: bar.volume,
            color: bar.close >= bar.open ? 'rgba(38, 166, 154, 0.4)' : 'rgba(239, 83, 80, 0.4)',
        }));
        candleSeries.setData(candles);
        volumeSeries.setData(volumes);
        if (refresh) {
            if (range) {
                chartInstance.timeScale().setVisibleLogicalRange(range);
            }
        } else {
            chartInstance.timeScale().fitContent();
        }
        markAlertCandle(candles, offset);
        if (!refresh && isSet(chartAlertPrice) && chartAlertPrice !== 0) {
            candleSeries.createPriceLine({
                price: chartAlertPrice,
                color: CHART_ALERT_COLOR,
                lineWidth: 1,
                lineStyle: window.LightweightCharts.LineStyle.Dashed,
                axisLabelVisible: true,
                title: 'Alert',
            });
        }
        dom.dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${chartTimeframe}`;
        if (!refresh) {
            stopChartRefresh();
            chartRefreshInterval = setInterval(() => {
                if (dossierSymbol !== null) {
                    loadChart(dossierSymbol, true);
                }
            }, CHART_REFRESH_MS);
        }
    } catch (error) {
        if (refresh || request !== chartLoadRequest) {
            return;
        }
        console.error('Failed to load chart:', error);
        dom.dossierChartStatus.textContent = 'Failed to load chart data';
    }
}

function previewPosition(box) {
    let left = box.right + PREVIEW_GAP;
    let top = Math.max(PREVIEW_GAP, box.top - PREVIEW_LIFT);
    if (box.right + PREVIEW_GAP + PREVIEW_WIDTH > window.innerWidth) {
        left = box.left - PREVIEW_WIDTH - PREVIEW_GAP;
    }
    if (box.top - PREVIEW_LIFT + PREVIEW_HEIGHT > window.innerHeight) {
        top = window.innerHeight - PREVIEW_HEIGHT - PREVIEW_GAP;
    }
    return { left, top };
}

function removePreviewChart() {
    if (chartPreviewInstance) {
        chartPreviewInstance.remove();
        chartPreviewInstance = null;
    }
}

async function showChartPreview(row, symbol) {
    chartPreviewHoverTimer = null;
    const request = ++chartPreviewRequest;
    try {
        const bars = await invoke('fetch_candles', { symbol, timeframe: '1m', limit: PREVIEW_BAR_LIMIT });
        // The pointer left, or clicked, while the candles were on their way.
        if (request !== chartPreviewRequest || !Array.isArray(bars) || bars.length === 0) {
            return;
        }
        const { left, top } = previewPosition(row.getBoundingClientRect());
        removePreviewChart();
        const box = dom.chartPreview;
        box.style.left = `${left}px`;
        box.style.top = `${top}px`;
        box.style.display = 'block';
        box.replaceChildren(rowsFromHtml(
            `<div class="chart-preview-title">${escapeHtml(symbol)} (1m)</div><div id="chart-preview-canvas"></div>`));
        const { createChart: makeChart, CrosshairMode } = window.LightweightCharts;
        chartPreviewInstance = makeChart(box.querySelector('#chart-preview-canvas'), {
            width: PREVIEW_WIDTH,
            height: PREVIEW_CHART_HEIGHT,
            layout: {
                background: { color: '#1a1e2e' },
                textColor: '#9B9EA3',
                fontSize: 9,
                attributionLogo: false,
            },
            grid: {
                vertLines: { color: '#1E222D' },
                horzLines: { color: '#1E222D' },
            },
            rightPriceScale: { borderColor: '#2B2B43', scaleMargins: { top: 0.05, bottom: 0.05 } },
            timeScale: { borderColor: '#2B2B43', timeVisible: true, secondsVisible: false },
            crosshair: { mode: CrosshairMode.Normal },
            handleScroll: false,
            handleScale: false,
            localization: { locale: chartLocale() },
        });
        const series = chartPreviewInstance.addCandlestickSeries({ ...CANDLE_COLORS });
        series.setData(candlesOf(bars, localOffsetSeconds()));
        chartPreviewInstance.timeScale().fitContent();
    } catch (error) {
        console.error('Chart preview error:', error);
    }
}

function destroyChartPreview() {
    if (chartPreviewHoverTimer !== null) {
        clearTimeout(chartPreviewHoverTimer);
        chartPreviewHoverTimer = null;
    }
    chartPreviewRequest++;
    removePreviewChart();
    dom.chartPreview.style.display = 'none';
}

function hoveredAlertRow(target) {
    const row = target instanceof Element ? target.closest('tr[data-symbol]') : null;
    return row && dom.alertTbody.contains(row) && row.dataset.symbol !== '' ? row : null;
}

function dossierNewsClicked(event) {
    const item = event.target instanceof Element ? event.target.closest('.dossier-news-item[data-article-id]') : null;
    if (!item) {
        return;
    }
    const time = item.querySelector('.dossier-news-time');
    const badge = item.querySelector('.news-source-badge');
    const headline = item.querySelector('.dossier-news-headline');
    openNewsModal({
        article_id: item.dataset.articleId,
        headline: headline ? headline.textContent : '',
        source: badge ? badge.textContent : '',
        symbols: [dossierSymbol],
        timestamp: time ? time.textContent : '',
        url: null,
        summary: null,
    });
}

// Wires the dossier, its chart, the hover preview and "Symbol Details"; runs
// once when the script loads, before init.
function setupDossierControls() {
    dom.dossierClose.addEventListener('click', () => closeSymbolDossier());
    dom.dossierLoadMoreAlerts.addEventListener('click', () => loadMoreDossierAlerts());
    dom.dossierLoadMoreNews.addEventListener('click', () => loadMoreDossierNews());
    dom.dossierNews.addEventListener('click', dossierNewsClicked);

    dom.dossierSearchInput.addEventListener('keydown', (event) => {
        if (event.key !== 'Enter') {
            return;
        }
        event.preventDefault();
        const text = dom.dossierSearchInput.value.trim();
        if (text === '') {
            return;
        }
        openSymbolDossier(text);
        dom.dossierSearchInput.value = '';
        dom.dossierSearchInput.blur();
    });

    dom.ctxSymbolDetails.addEventListener('click', () => {
        if (contextMenuSymbol) {
            openSymbolDossier(contextMenuSymbol, contextMenuAlertTimestamp, contextMenuAlertPrice);
        }
        hideContextMenu();
    });

    for (const button of dom.chartTimeframeButtons) {
        button.addEventListener('click', () => {
            for (const other of dom.chartTimeframeButtons) {
                other.classList.toggle('active', other === button);
            }
            chartTimeframe = button.dataset.tf;
            if (dossierSymbol !== null) {
                loadChart(dossierSymbol);
            }
        });
    }

    dom.alertTbody.addEventListener('mouseover', (event) => {
        const row = hoveredAlertRow(event.target);
        if (!row) {
            return;
        }
        const symbol = row.dataset.symbol;
        if (isDossierOpen() && dossierSymbol === symbol) {
            return;
        }
        if (chartPreviewHoverTimer !== null) {
            clearTimeout(chartPreviewHoverTimer);
        }
        chartPreviewHoverTimer = setTimeout(() => showChartPreview(row, symbol), CHART_PREVIEW_DELAY_MS);
    });
    dom.alertTbody.addEventListener('mouseout', (event) => {
        const row = hoveredAlertRow(event.target);
        if (row && !(event.relatedTarget instanceof Node && row.contains(event.relatedTarget))) {
            destroyChartPreview();
        }
    });
    document.addEventListener('click', () => destroyChartPreview());
}

// ===========================================================================
// Symbol selection, context menu and header controls
// ===========================================================================

const WATCHLIST_FEEDBACK_MS = 1000;

// Each symbol-news request gets a number; a reply is used only while no later
// request (or a cleared selection) has replaced it.
let symbolNewsSerial = 0;

function handleSymbolClick(symbol, event) {
    const symbols = sortedSymbols();
    const additive = Boolean(event && (event.ctrlKey || event.metaKey));

    if (event && event.shiftKey && lastClickedSymbol !== null) {
        const anchorIndex = Math.max(0, symbols.indexOf(lastClickedSymbol));
        const clickedIndex = symbols.indexOf(symbol);
        const range = clickedIndex < 0 ? [symbol]
            : symbols.slice(Math.min(anchorIndex, clickedIndex), Math.max(anchorIndex, clickedIndex) + 1);
        if (!additive) {
            selectedSymbols.clear();
        }
        for (const member of range) {
            selectedSymbols.add(member);
        }
    } else if (additive) {
        if (selectedSymbols.has(symbol)) {
            selectedSymbols.delete(symbol);
        } else {
            selectedSymbols.add(symbol);
        }
        lastClickedSymbol = symbol;
    } else {
        const onlyThis = selectedSymbols.size === 1 && selectedSymbols.has(symbol);
        selectedSymbols.clear();
        if (!onlyThis) {
            selectedSymbols.add(symbol);
        }
        lastClickedSymbol = symbol;
    }

    scheduleRender('symbols', 'alerts', 'news', 'patterns');
    fetchSymbolNews();
}

function clearSymbolSelection() {
    selectedSymbols.clear();
    lastClickedSymbol = null;
    symbolNewsSerial++;
    symbolNewsArticles = [];
    isLoadingSymbolNews = false;
    scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

async function fetchSymbolNews() {
    const serial = ++symbolNewsSerial;
    if (selectedSymbols.size === 0) {
        symbolNewsArticles = [];
        isLoadingSymbolNews = false;
        renderNewsList();
        return;
    }

    isLoadingSymbolNews = true;
    renderNewsList();
    let articles = [];
    try {
        const reply = await invoke('fetch_news_for_symbols', { symbols: Array.from(selectedSymbols), limit: 50 });
        articles = Array.isArray(reply) ? reply : [];
    } catch (error) {
        console.error('Failed to fetch symbol news:', error);
    }
    if (serial !== symbolNewsSerial) {
        return;
    }
    symbolNewsArticles = articles;
    isLoadingSymbolNews = false;
    renderNewsList();
}

function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
    contextMenuSymbol = symbol;
    contextMenuAlertTimestamp = alertTimestamp;
    contextMenuAlertPrice = alertPrice;

    const menu = dom.contextMenu;
    menu.style.left = `${x}px`;
    menu.style.top = `${y}px`;
    dom.ctxMute.textContent = mutedSymbols.has(symbol) ? 'Unmute Symbol' : 'Mute Symbol';
    const hasPatterns = patternAlerts.some((pattern) => pattern.symbol === symbol);
    dom.ctxAddPattern.style.display = hasPatterns ? 'none' : '';
    dom.ctxRemovePattern.style.display = hasPatterns ? '' : 'none';
    menu.classList.remove('hidden');
}

function hideContextMenu() {
    dom.contextMenu.classList.add('hidden');
    contextMenuSymbol = null;
    contextMenuAlertTimestamp = null;
    contextMenuAlertPrice = null;
}

function afterMuteChange() {
    updateUnmuteButtonVisibility();
    renderSymbolList();
    renderAlerts();
}

function muteSymbol(symbol) {
    mutedSymbols.add(symbol);
    afterMuteChange();
}

function unmuteSymbol(symbol) {
    mutedSymbols.delete(symbol);
    afterMuteChange();
}

function unmuteAllSymbols() {
    mutedSymbols.clear();
    afterMuteChange();
}

function updateUnmuteButtonVisibility() {
    if (mutedSymbols.size > 0) {
        dom.unmuteAllBtn.textContent = `Unmute (${mutedSymbols.size})`;
        dom.unmuteAllBtn.style.display = '';
    } else {
        dom.unmuteAllBtn.style.display = 'none';
    }
}

function contextMuteEntry() {
    const symbol = contextMenuSymbol;
    if (symbol !== null) {
        if (mutedSymbols.has(symbol)) {
            unmuteSymbol(symbol);
        } else {
            muteSymbol(symbol);
        }
    }
    hideContextMenu();
}

function contextTradingViewEntry() {
    const symbol = contextMenuSymbol;
    if (symbol !== null) {
        openTradingView(symbol);
    }
    hideContextMenu();
}

async function contextCopyEntry() {
    const symbol = contextMenuSymbol;
    if (symbol !== null) {
        try {
            await navigator.clipboard.writeText(symbol);
        } catch (error) {
            console.error('Failed to copy symbol:', error);
        }
    }
    hideContextMenu();
}

async function contextWatchlistEntry(item, command, label, doneText, failText) {
    const symbol = contextMenuSymbol;
    if (symbol === null) {
        hideContextMenu();
        return;
    }
    try {
        const reply = await invoke(command, { symbol });
        console.log(reply);
        item.textContent = doneText;
    } catch (error) {
        console.error(failText, error);
        item.textContent = 'Failed!';
    }
    setTimeout(() => {
        item.textContent = label;
    }, WATCHLIST_FEEDBACK_MS);
    hideContextMenu();
}

function showReconnecting() {
    dom.connectionStatus.textContent = 'Reconnecting...';
    dom.connectionStatus.className = 'status reconnecting';
}

function showDisconnected() {
    dom.connectionStatus.textContent = 'Disconnected';
    dom.connectionStatus.className = 'status disconnected';
}

async function reconnectAlerts() {
    console.log('Manual reconnect requested');
    showReconnecting();
    try {
        await invoke('reconnect');
    } catch (error) {
        console.error('Reconnect failed:', error);
        showDisconnected();
    }
}

async function clearAlerts() {
    // Alerts that arrive while the command is on its way are newer than the
    // clear and stay.
    const cleared = new Set(alerts);
    for (const alert of pausedAlerts) {
        cleared.add(alert);
    }
    try {
        await invoke('clear_alerts');
    } catch (error) {
        console.error('Failed to clear alerts:', error);
        return;
    }

    const keep = (alert) => !cleared.has(alert);
    alerts = pausedAlerts.filter(keep).concat(alerts.filter(keep));
    pausedAlerts = [];
    isPaused = false;
    updatePauseButton();
    updateSymbolCounts();
    selectedSymbols.clear();
    lastClickedSymbol = null;
    symbolNewsSerial++;
    symbolNewsArticles = [];
    isLoadingSymbolNews = false;
    symbolSearchQuery = '';
    dom.symbolSearchInput.value = '';
    updateStats();
    renderSymbolList();
    renderAlerts();
    renderNewsList();
    renderPatternList();
}

async function toggleAlwaysOnTop() {
    try {
        await invoke('set_always_on_top', { enabled: dom.alwaysOnTop.checked });
    } catch (error) {
        console.error('Failed to set always-on-top:', error);
    }
}

function setConnectionStatus(status) {
    const isRecord = status !== null && typeof status === 'object';
    const connected = isRecord ? status.connected === true : status === true;
    const protocol = isRecord && isNonEmptyText(status.protocol) ? status.protocol : '';
    console.log('Alerts connection status:', connected ? 'Connected' : 'Disconnected', protocol);

    if (!connected) {
        showDisconnected();
        return;
    }
    const badge = dom.connectionStatus;
    badge.replaceChildren();
    if (protocol) {
        const label = document.createElement('span');
        label.className = 'status-protocol';
        label.textContent = protocol;
        badge.append(label);
    }
    badge.append('Connected');
    badge.className = 'status connected';
}

// ===========================================================================
// Start-up, event wiring and keys
// ===========================================================================

const STARTUP_TIP_MS = 8000;
const STARTUP_TIP_FADE_MS = 300;

function showStartupTip() {
    const tip = dom.startupTip;
    if (!tip) {
        return;
    }
    tip.style.display = 'flex';
    startupTipTimer = setTimeout(dismissStartupTip, STARTUP_TIP_MS);
    // The close button lies inside the tip, so this one handler serves both.
    tip.addEventListener('click', () => {
        clearTimeout(startupTipTimer);
        startupTipTimer = null;
        dismissStartupTip();
    });
}

function dismissStartupTip() {
    const tip = dom.startupTip;
    if (!tip || tip.classList.contains('hiding')) {
        return;
    }
    tip.classList.add('hiding');
    setTimeout(() => {
        tip.style.display = 'none';
    }, STARTUP_TIP_FADE_MS);
}

// Registered in this order, each registration awaited before the next.
const EVENT_HANDLERS = [
    ['new-alert', (payload) => addAlert(payload)],
    ['connection-status', (payload) => setConnectionStatus(payload)],
    ['audio-alert', () => playAlertSound()],
    ['new-pattern', (payload) => addPatternAlert(payload)],
    ['pattern-connection-status', (payload) => setPatternConnectionStatus(payload)],
    ['new-news', (payload) => addNewsArticle(payload)],
    ['news-connection-status', (payload) => setNewsConnectionStatus(payload)],
    ['news-context', (payload) => handleNewsContext(payload)],
];

// The time stamp is compared as received, so the same moment written another
// way counts as another alert.
function alertKey(alert) {
    return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

function articleKey(article) {
    return isNonEmptyText(article.article_id) ? article.article_id : article.headline;
}

// Runs one start-up command; a failure, or a reply the page cannot use, is
// logged and start-up goes on.
async function startupStep(command, failText, apply) {
    try {
        apply(await invoke(command));
    } catch (error) {
        console.error(failText, error);
    }
}

function refreshAlertViews() {
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
}

function requireList(reply) {
    if (!Array.isArray(reply)) {
        throw new Error('reply is not a list');
    }
    return reply;
}

function applyInitialAlerts(reply) {
    const stored = requireList(reply);
    // The native side stores an alert before it announces it, so a live alert
    // is normally in the reply too; one that is not is newer and stays.
    const storedKeys = new Set(stored.map(alertKey));
    alerts = alerts.filter((alert) => !storedKeys.has(alertKey(alert))).concat(stored);
    refreshAlertViews();
}

function applyLoadedSettings(settings) {
    if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) {
        throw new Error('reply is not a settings record');
    }
    currentSettings = settings;
    console.log('Loaded settings:', settings.websocket_url, settings.api_url);

    audioEnabled = settings.audio_alerts;
    for (const { field, key, input } of FILTER_SWITCHES) {
        filters[field] = settings[key] !== false;
        input.checked = filters[field];
    }
    filters.max_float = Number(settings.max_float_filter) || 0;
    const radio = dom.floatRadios.find((r) => parseInt(r.value, 10) === filters.max_float);
    if (radio) {
        radio.checked = true;
    }
    colorSchemes.float = settings.float_color_scheme ?? 'green-cyan-red';
    colorSchemes.volume = settings.volume_color_scheme ?? 'orange-magenta';
    soundType = settings.alert_sound ?? 'beep';
    soundVolume = (settings.sound_volume ?? 30) / 100;
    filterNewsBySymbol = settings.filter_news_by_symbol !== false;
    dom.filterNewsBySymbol.checked = filterNewsBySymbol;
    filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
    dom.filterPatternsBySymbol.checked = filterPatternsBySymbol;
    renderAlerts();
}

function applyRecentAlerts(reply) {
    const recent = requireList(reply);
    if (recent.length === 0) {
        return;
    }
    const held = new Set(alerts.map(alertKey));
    const taken = recent.filter((alert) => !held.has(alertKey(alert)));
    if (taken.length > 0) {
        alerts = taken.concat(alerts);
        refreshAlertViews();
    }
    console.log(`Loaded ${recent.length} historical alerts from API (${taken.length} new after dedup)`);
}

function applyRecentNews(reply) {
    const recent = requireList(reply);
    if (recent.length === 0) {
        return;
    }
    const held = new Set(newsArticles.map(articleKey));
    const taken = recent.filter((article) => !held.has(articleKey(article)));
    if (taken.length > 0) {
        newsArticles = taken.concat(newsArticles);
        renderNewsList();
    }
    console.log(`Loaded ${recent.length} historical news from API (${taken.length} new after dedup)`);
}

// The row of an alert under a pointer event: its symbol, time stamp and price.
function alertRowTarget(event) {
    const row = event.target.closest('tr[data-symbol]');
    if (!row || !dom.alertTbody.contains(row) || !row.dataset.symbol) {
        return null;
    }
    const { symbol, alertTimestamp, alertPrice } = row.dataset;
    return {
        symbol,
        timestamp: alertTimestamp ? alertTimestamp : null,
        price: alertPrice ? Number(alertPrice) : null,
    };
}

function itemSymbol(event, container, selector) {
    const item = event.target.closest(selector);
    if (!item || !container.contains(item) || !item.dataset.symbol) {
        return null;
    }
    return item.dataset.symbol;
}

function findArticle(articleId, lists) {
    for (const list of lists) {
        const found = list.find((article) => article.article_id === articleId);
        if (found) {
            return found;
        }
    }
    return null;
}

function describeTarget(target) {
    const className = typeof target.className === 'string' ? target.className : (target.getAttribute?.('class') ?? '');
    return `${target.tagName}#${target.id ?? ''}.${className}`;
}

function on(element, event, handler) {
    element.addEventListener(event, handler);
}

function wireControls() {
    on(dom.clearBtn, 'click', () => clearAlerts());
    on(dom.clearSymbolsBtn, 'click', () => clearSymbolSelection());
    on(dom.filtersAllBtn, 'click', () => selectAllFilters());
    on(dom.filtersClearBtn, 'click', () => clearAllFilters());
    on(dom.alwaysOnTop, 'change', () => toggleAlwaysOnTop());
    on(dom.unmuteAllBtn, 'click', () => unmuteAllSymbols());
    on(dom.pauseBtn, 'click', () => togglePause());
    on(dom.groupAlerts, 'change', () => toggleGrouping());
    on(dom.reconnectBtn, 'click', () => reconnectAlerts());

    on(dom.ctxMute, 'click', () => contextMuteEntry());
    on(dom.ctxTradingview, 'click', () => contextTradingViewEntry());
    on(dom.ctxCopy, 'click', () => contextCopyEntry());
    on(dom.ctxAddPattern, 'click', () => contextWatchlistEntry(dom.ctxAddPattern, 'add_to_pattern_watchlist',
        'Add to Pattern Watchlist', 'Added!', 'Failed to add symbol to pattern watchlist:'));
    on(dom.ctxRemovePattern, 'click', () => contextWatchlistEntry(dom.ctxRemovePattern,
        'remove_from_pattern_watchlist', 'Remove from Pattern Watchlist', 'Removed!',
        'Failed to remove symbol from pattern watchlist:'));

    on(document, 'click', (event) => {
        console.log(`[DIAG] document click: ${describeTarget(event.target)}`);
        if (!dom.contextMenu.contains(event.target)) {
            hideContextMenu();
        }
    });

    on(dom.alertTbody, 'click', (event) => {
        const icon = event.target.closest('.group-expand-icon');
        if (icon && dom.alertTbody.contains(icon)) {
            event.stopPropagation();
            const key = icon.dataset.groupKey;
            if (expandedGroups.has(key)) {
                expandedGroups.delete(key);
            } else {
                expandedGroups.add(key);
            }
            renderAlerts();
            return;
        }
        const row = alertRowTarget(event);
        if (row) {
            openSymbolDossier(row.symbol, row.timestamp, row.price);
        }
    });
    on(dom.alertTbody, 'contextmenu', (event) => {
        const row = alertRowTarget(event);
        if (row) {
            event.preventDefault();
            showContextMenu(event.clientX, event.clientY, row.symbol, row.timestamp, row.price);
        }
    });

    on(dom.symbolList, 'click', (event) => {
        const symbol = itemSymbol(event, dom.symbolList, '.symbol-item');
        if (symbol !== null) {
            handleSymbolClick(symbol, event);
        }
    });
    on(dom.symbolList, 'contextmenu', (event) => {
        const symbol = itemSymbol(event, dom.symbolList, '.symbol-item');
        if (symbol !== null) {
            event.preventDefault();
            showContextMenu(event.clientX, event.clientY, symbol);
        }
    });
    on(dom.patternList, 'click', (event) => {
        const symbol = itemSymbol(event, dom.patternList, '.pattern-item');
        if (symbol !== null) {
            openSymbolDossier(symbol);
        }
    });
    on(dom.patternList, 'contextmenu', (event) => {
        const symbol = itemSymbol(event, dom.patternList, '.pattern-item');
        if (symbol !== null) {
            event.preventDefault();
            showContextMenu(event.clientX, event.clientY, symbol);
        }
    });

    on(dom.symbolSearchInput, 'input', () => {
        symbolSearchQuery = dom.symbolSearchInput.value;
        renderSymbolList();
    });

    for (const button of dom.timeButtons) {
        on(button, 'click', () => {
            for (const other of dom.timeButtons) {
                other.classList.toggle('active', other === button);
            }
            timeRangeMinutes = parseInt(button.dataset.range, 10) || 0;
            renderAlerts();
        });
    }
    for (const head of dom.sortableHeads) {
        on(head, 'click', () => handleSortClick(head.dataset.sort));
    }
    updateSortIndicators();

    on(dom.soundVolume, 'input', () => {
        dom.volumeDisplay.textContent = `${dom.soundVolume.value}%`;
        soundVolume = Number(dom.soundVolume.value) / 100;
    });
    on(dom.testSoundBtn, 'click', () => testSound());
    on(dom.settingsBtn, 'click', () => openSettings());
    for (const element of [dom.settingsClose, dom.settingsCancel, dom.settingsBackdrop]) {
        on(element, 'click', () => closeSettings());
    }
    on(dom.settingsForm, 'submit', (event) => saveSettings(event));
    on(dom.apikeyToggle, 'click', () => {
        const show = dom.apiKey.type === 'password';
        dom.apiKey.type = show ? 'text' : 'password';
        dom.apikeyToggle.title = show ? 'Hide key' : 'Show key';
    });

    for (const element of [dom.newsModalClose, dom.newsModalBackdrop]) {
        on(element, 'click', () => closeNewsModal());
    }
    on(dom.pauseNews, 'change', () => toggleNewsPause());
    on(dom.filterNewsBySymbol, 'change', () => {
        filterNewsBySymbol = dom.filterNewsBySymbol.checked;
        renderNewsList();
        saveFilterSettings();
    });
    on(dom.filterPatternsBySymbol, 'change', () => {
        filterPatternsBySymbol = dom.filterPatternsBySymbol.checked;
        renderPatternList();
        saveFilterSettings();
    });
    on(dom.newsList, 'keydown', (event) => {
        if (event.key === 'ArrowDown') {
            event.preventDefault();
            selectNextNewsItem();
        } else if (event.key === 'ArrowUp') {
            event.preventDefault();
            selectPrevNewsItem();
        } else if (event.key === 'Enter' && selectedNewsItem !== null) {
            event.preventDefault();
            const article = findArticle(selectedNewsItem, [newsArticles]);
            if (article) {
                openNewsModal(article);
            }
        }
    });
    on(dom.newsList, 'click', (event) => {
        dom.newsList.focus();
        const item = event.target.closest('[data-article-id]');
        if (item && dom.newsList.contains(item)) {
            selectNewsItem(item.dataset.articleId);
        }
    });
    on(dom.newsList, 'dblclick', (event) => {
        const item = event.target.closest('[data-article-id]');
        if (item && dom.newsList.contains(item)) {
            const article = findArticle(item.dataset.articleId, [newsArticles, symbolNewsArticles]);
            if (article) {
                openNewsModal(article);
            }
        }
    });

    for (const radio of dom.floatRadios) {
        on(radio, 'change', () => {
            filters.max_float = parseInt(radio.value, 10) || 0;
            bannerDismissed = false;
            renderAlerts();
            saveFilterSettings();
        });
    }
    on(dom.filterBannerClear, 'click', () => {
        filters.max_float = 0;
        bannerDismissed = false;
        dom.filterFloatOff.checked = true;
        renderAlerts();
        saveFilterSettings();
    });
    on(dom.filterBannerDismiss, 'click', () => {
        bannerDismissed = true;
        dom.activeFilterBanner.classList.add('hidden');
    });
    for (const { field, input } of FILTER_SWITCHES) {
        on(input, 'change', () => {
            filters[field] = input.checked;
            renderAlerts();
            saveFilterSettings();
        });
    }
}

function isOpen(element) {
    return !element.classList.contains('hidden');
}

function handleShortcut(event) {
    const target = event.target;
    if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA')) {
        return;
    }
    const key = event.key;
    const letter = typeof key === 'string' && key.length === 1 ? key.toLowerCase() : '';

    if (event.ctrlKey && event.shiftKey && (letter === 'd' || letter === 'i')) {
        event.preventDefault();
        invoke('open_devtools').catch(() => {});
    } else if (key === ' ') {
        event.preventDefault();
        togglePause();
    } else if (letter === 'g') {
        event.preventDefault();
        dom.groupAlerts.checked = !dom.groupAlerts.checked;
        toggleGrouping();
    } else if (key === 'Escape') {
        if (isOpen(dom.dossierPanel)) {
            closeSymbolDossier();
        } else if (isOpen(dom.newsModal)) {
            closeNewsModal();
        } else {
            toggleSettings();
        }
    } else if (key === 'Enter' && selectedNewsItem !== null) {
        // The news list answers its own Enter; this one is for focus elsewhere.
        if (!dom.newsList.contains(target)) {
            const article = findArticle(selectedNewsItem, [newsArticles]);
            if (article) {
                openNewsModal(article);
            }
        }
    } else if (letter === 'w' && event.ctrlKey) {
        event.preventDefault();
        invoke('close_window').catch(() => {});
    }
}

async function init() {
    _startDiagnostics();
    console.log('[DIAG] Diagnostics started');

    for (const [event, handler] of EVENT_HANDLERS) {
        try {
            await listen(event, handler);
        } catch (error) {
            console.error(`Failed to listen for ${event}:`, error);
            return;
        }
    }

    await startupStep('get_alerts', 'Failed to get initial alerts:', applyInitialAlerts);
    await startupStep('get_connection_status', 'Failed to get connection status:', setConnectionStatus);
    await startupStep('get_pattern_connection_status', 'Failed to get pattern connection status:',
        setPatternConnectionStatus);
    await startupStep('get_news_connection_status', 'Failed to get news connection status:',
        setNewsConnectionStatus);
    await startupStep('get_settings', 'Failed to get settings:', applyLoadedSettings);
    await startupStep('fetch_recent_alerts', 'Failed to fetch historical alerts:', applyRecentAlerts);
    await startupStep('fetch_recent_news', 'Failed to fetch historical news:', applyRecentNews);

    wireControls();
    document.addEventListener('keydown', handleShortcut);
    setupResizeHandles();
    showStartupTip();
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
    isNewsPaused, pausedNewsArticles, selectedNewsItem, filterNewsBySymbol, filterPatternsBySymbol, soundType, soundVolume, audioEnabled, sharedAudioCtx, dossierAlertPage, dossierAlertPages, dossierNewsPage, dossierNewsPages, chartAlertTimestamp, chartAlertPrice, chartInstance, candleSeries, volumeSeries, chartRefreshInterval, chartPreviewInstance, chartPreviewHoverTimer, resizeDrag, setPatternConnectionStatus, setNewsConnectionStatus, addPatternAlert, renderPatternList, handleNewsContext, applyCachedNewsContext, addNewsArticle, renderNewsList, toggleNewsPause, selectNewsItem, selectNextNewsItem, selectPrevNewsItem, providerCodeToSource, getNewsSourceClass, getShortSourceName, sanitizeArticleHtml, openNewsModal, closeNewsModal, setupResizeHandles, openSettings, closeSettings, toggleSettings, populateSettingsForm, saveSettings, playAlertSound, testSound, formatNumber, openSymbolDossier, closeSymbolDossier, loadMoreDossierAlerts, loadMoreDossierNews, createChart, destroyChart, loadChart, destroyChartPreview,
    lastClickedSymbol, bannerDismissed, isLoadingSymbolNews, addAlert, renderAlerts, sortAlerts, passesFilter,
};

setupDossierControls();
init();
