// The alert counts: alerts per symbol with the sidebar's symbol list, and
// the statistics bar.

import { dom } from './dom.js';
import { alerts, mutedSymbols, selectedSymbols, symbolCounts } from './state.js';

export let symbolSearchQuery = '';

export function setSymbolSearchQuery(text) {
    symbolSearchQuery = text;
}

export function updateSymbolCounts() {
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

export function updateStats() {
    const counts = new Map();
    for (const alert of alerts) {
        counts.set(alert.alert_type, (counts.get(alert.alert_type) || 0) + 1);
    }
    for (const [type, key] of STAT_COUNTERS) {
        dom[key].textContent = String(counts.get(type) || 0);
    }
    dom.statTotalCount.textContent = String(alerts.length);
}

// Plain code-unit order: upper-case letters before lower-case ones.
export function sortedSymbols() {
    return Array.from(symbolCounts.keys()).sort();
}

export function renderSymbolList() {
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
