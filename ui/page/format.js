// Text helpers shared by every view: escaping, value tests, alert kinds and
// the time and date forms.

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

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
    if (text === null || text === undefined) {
        return '';
    }
    return String(text).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

export function isSet(value) {
    return value !== null && value !== undefined;
}

export function isNonEmptyText(value) {
    return typeof value === 'string' && value !== '';
}

export function signed(value, decimals) {
    return (value >= 0 ? '+' : '') + value.toFixed(decimals);
}

export function signClass(value) {
    return value >= 0 ? 'positive' : 'negative';
}

function pad2(n) {
    return String(n).padStart(2, '0');
}

function yearText(year) {
    return year < 0 ? `-${String(-year).padStart(4, '0')}` : String(year).padStart(4, '0');
}

// The native side writes up to nine fraction digits, and the engine rounds
// them to the millisecond, so 05.9997 would read as the next second.
const SUB_MILLI = /(\.\d{3})\d+/;

export function timeMs(text) {
    return new Date(typeof text === 'string' ? text.replace(SUB_MILLI, '$1') : text).getTime();
}

export function parseTime(text) {
    if (!isNonEmptyText(text)) {
        return null;
    }
    const ms = timeMs(text);
    return Number.isNaN(ms) ? null : new Date(ms);
}

export function formatAlertType(alertType) {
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

export function formatTime(timestamp) {
    const date = new Date(timeMs(timestamp));
    if (Number.isNaN(date.getTime())) {
        return date.toLocaleTimeString('en-US');
    }
    return TIME_FORMAT.format(date);
}

export function formatDateTime(timestamp) {
    const date = parseTime(timestamp);
    if (!date) {
        return '';
    }
    return `${yearText(date.getFullYear())}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
        `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`;
}

export function formatReverseSplitDate(dateStr) {
    const date = parseTime(dateStr);
    if (!date) {
        return '-';
    }
    return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

export function formatBarTime(timestamp) {
    if (!isNonEmptyText(timestamp)) {
        return '-';
    }
    return formatTime(timestamp);
}
