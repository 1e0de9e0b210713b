// The alert counts: alerts per symbol with the sidebar's symbol list, and
// the statistics bar.

import { dom } from './dom.js';
import { alerts, mutedSymbols, selectedSymbols, symbolCounts } from './state.js';

export let symbolSearchQuery = '';

// Alerts per kind, kept beside `symbolCounts` so that the statistics need no
// recount when alerts come and go.
const kindCounts = new Map();
// The symbol list as last drawn: its symbols in order, and their items.
let listedSymbols = [];
const listedItems = new Map();
// Symbols whose count changed since the list was drawn.
const changedSymbols = new Set();

export function setSymbolSearchQuery(text) {
    symbolSearchQuery = text;
}

export function updateSymbolCounts() {
    symbolCounts.clear();
    for (const alert of alerts) {
        symbolCounts.set(alert.symbol, (symbolCounts.get(alert.symbol) || 0) + 1);
    }
}

// One alert joined (`step` 1) or left (-1) the list.
export function countAlert(alert, step) {
    const count = (symbolCounts.get(alert.symbol) || 0) + step;
    if (count > 0) {
        symbolCounts.set(alert.symbol, count);
    } else {
        symbolCounts.delete(alert.symbol);
    }
    kindCounts.set(alert.alert_type, (kindCounts.get(alert.alert_type) || 0) + step);
    changedSymbols.add(alert.symbol);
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
    kindCounts.clear();
    for (const alert of alerts) {
        kindCounts.set(alert.alert_type, (kindCounts.get(alert.alert_type) || 0) + 1);
    }
    writeStats();
}

function writeStats() {
    for (const [type, key] of STAT_COUNTERS) {
        setText(dom[key], String(kindCounts.get(type) || 0));
    }
    setText(dom.statTotalCount, String(alerts.length));
}

// Writing the same text again would still make the engine lay the bar out anew.
function setText(element, text) {
    if (element.textContent !== text) {
        element.textContent = text;
    }
}

// Plain code-unit order: upper-case letters before lower-case ones.
export function sortedSymbols() {
    return Array.from(symbolCounts.keys()).sort();
}

function symbolItem(symbol) {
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
    return item;
}

function matchesSearch(symbol, query) {
    return !query || String(symbol).toLowerCase().includes(query);
}

export function renderSymbolList() {
    const query = symbolSearchQuery.toLowerCase();
    const fragment = document.createDocumentFragment();
    listedSymbols = [];
    listedItems.clear();
    changedSymbols.clear();
    for (const symbol of sortedSymbols()) {
        if (!matchesSearch(symbol, query)) {
            continue;
        }
        const item = symbolItem(symbol);
        listedSymbols.push(symbol);
        listedItems.set(symbol, item);
        fragment.append(item);
    }
    dom.symbolList.replaceChildren(fragment);
}

// Where `symbol` stands, or would stand, in the drawn list's order.
function listedPosition(symbol) {
    let low = 0;
    let high = listedSymbols.length;
    while (low < high) {
        const mid = (low + high) >> 1;
        if (listedSymbols[mid] < symbol) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// Brings the statistics and the symbol list up to date with the counts that
// changed since they were drawn, touching only the items of those symbols.
export function drawCountChanges() {
    writeStats();
    if ([...changedSymbols].some((symbol) => typeof symbol !== 'string')) {
        renderSymbolList();
        return;
    }
    const query = symbolSearchQuery.toLowerCase();
    for (const symbol of changedSymbols) {
        const count = symbolCounts.get(symbol);
        const item = listedItems.get(symbol);
        if (item && count) {
            item.lastChild.textContent = String(count);
        } else if (item) {
            item.remove();
            listedItems.delete(symbol);
            listedSymbols.splice(listedPosition(symbol), 1);
        } else if (count && matchesSearch(symbol, query)) {
            const at = listedPosition(symbol);
            const next = at < listedSymbols.length ? listedItems.get(listedSymbols[at]) : null;
            const added = symbolItem(symbol);
            dom.symbolList.insertBefore(added, next);
            listedSymbols.splice(at, 0, symbol);
            listedItems.set(symbol, added);
        }
    }
    changedSymbols.clear();
}
