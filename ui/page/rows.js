// The rows of one alert in the table, as markup and as elements, and the
// display forms of their cells.

import { rowsFromHtml } from './dom.js';
import {
    escapeHtml, formatAlertType, formatBarTime, formatReverseSplitDate, formatTime, isNonEmptyText, isSet,
    parseTime, signClass, signed, timeMs,
} from './format.js';
import { colorSchemes } from './state.js';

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

export function countryToFlag(countryCode) {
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

export function formatAlertDetails(alert) {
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

export function formatNewsIcon(alert) {
    if (alert.has_breaking_news !== true) {
        return '';
    }
    const sentiment = newsSentiment(alert);
    const newsTs = isNonEmptyText(alert.latest_news_ts) ? alert.latest_news_ts : null;

    let icon = '\u26a1';
    let label = 'Breaking News';
    let dimmed = false;
    if (newsTs) {
        const newsTime = timeMs(newsTs);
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

export function formatNewsKeywords(alert) {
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

export function priceCellHtml(alert) {
    const price = Number(alert.price);
    const move = Number(alert.move_percent);
    let html = `$${price.toFixed(2)} <span class="move ${signClass(move)}">${signed(move, 1)}%</span>`;
    if (isSet(alert.vwap_distance_pct)) {
        const vwap = alert.vwap_distance_pct;
        html += `<div class="price-vwap ${signClass(vwap)}">${signed(vwap, 1)}% VWAP</div>`;
    }
    return html;
}

export function volumeCellHtml(alert) {
    const ratio = Number(alert.volume_ratio);
    return `${escapeHtml(alert.volume_display)} ` +
        `<span class="volume-ratio ${volumeRatioClass(ratio)}">(${ratio.toFixed(1)}x)</span>`;
}

export function tierClass(alert) {
    return `tier-${escapeHtml(String(alert.tier_display ?? '').toLowerCase())}`;
}

export function tierBadgeHtml(alert) {
    return `<span class="tier-badge ${tierClass(alert)}">${escapeHtml(alert.tier_display)}</span>`;
}

export function typeBadgeHtml(alert) {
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

export function setRowData(row, alert) {
    row.dataset.symbol = alert.symbol ?? '';
    row.dataset.alertTimestamp = alert.timestamp ?? '';
    row.dataset.alertPrice = isSet(alert.price) ? String(alert.price) : '';
}

// An alert takes two rows, and a third for its headline when it has news.
export function alertRowCount(alert) {
    return alert.has_breaking_news === true && isNonEmptyText(alert.news_headline) ? 3 : 2;
}

// The markup of an alert's rows. Equal markup means equal rows, so the table
// compares it to decide whether rows already drawn can stay.
export function alertRowsHtml(alert, isNew = false) {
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
        `<td class="sector-industry" title="${escapeHtml(sectorIndustry)}">` +
        `<span>${escapeHtml(sectorIndustry)}</span></td>` +
        `<td class="source">${isNonEmptyText(alert.data_source) ? escapeHtml(alert.data_source) : '-'}` +
        `${subscription}</td>` +
        `<td class="details">${formatAlertDetails(alert)}</td>` +
        `<td class="news-keywords-cell">${formatNewsKeywords(alert)}</td>` +
        `<td class="bar-time">${escapeHtml(formatBarTime(alert.bar_timestamp))}</td>` +
        '</tr>';

    if (alertRowCount(alert) === 3) {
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

export function alertRowsFromHtml(alert, html) {
    const fragment = rowsFromHtml(html);
    for (const row of fragment.children) {
        setRowData(row, alert);
    }
    return fragment;
}

export function createAlertRows(alert, isNew = false) {
    return alertRowsFromHtml(alert, alertRowsHtml(alert, isNew));
}
