// Which alerts the table shows and in what order: the filters, the sort and
// the groups.

import { FILTER_SWITCHES } from './dom.js';
import { isNonEmptyText, isSet, timeMs } from './format.js';
import { alerts, filters, mutedSymbols, selectedSymbols } from './state.js';

const KIND_FILTER_FIELDS = new Set(FILTER_SWITCHES.slice(0, 11).map((s) => s.field));
const TIER_FILTER_FIELDS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };
const TIER_RANKS = { A: 1, B: 2, C: 3 };
const MINUTE_MS = 60 * 1000;

export let timeRangeMinutes = 0;
export let sortColumn = 'time';
export let sortDirection = 'desc';

export function setTimeRange(minutes) {
    timeRangeMinutes = minutes;
}

// A click on the sort column flips the direction; another column sorts descending.
export function chooseSortColumn(column) {
    if (column === sortColumn) {
        sortDirection = sortDirection === 'desc' ? 'asc' : 'desc';
    } else {
        sortColumn = column;
        sortDirection = 'desc';
    }
}

export function floatAboveLimit(alert) {
    return filters.max_float > 0 && isSet(alert.float_shares) && alert.float_shares !== 0 &&
        alert.float_shares > filters.max_float;
}

export function passesFilter(alert) {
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
        const age = Date.now() - timeMs(alert.timestamp);
        if (age > timeRangeMinutes * MINUTE_MS) {
            return false;
        }
    }
    return true;
}

// A time that cannot be read sorts as the epoch rather than breaking the order.
function epochMs(text) {
    const ms = isNonEmptyText(text) ? timeMs(text) : 0;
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

export function sortAlerts(alertsToSort) {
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

export function groupKeyOf(alert) {
    return `${alert.symbol}:${alert.alert_type}`;
}

export function groupAlerts(filteredAlerts) {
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
