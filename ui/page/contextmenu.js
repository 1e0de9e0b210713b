// The context menu of rows, symbols and patterns, and muting.

import { invoke } from './bridge.js';
import { renderSymbolList } from './counts.js';
import { dom } from './dom.js';
import { mutedSymbols, patternAlerts } from './state.js';
import { renderAlerts } from './table.js';

export let contextMenuSymbol = null;
export let contextMenuAlertTimestamp = null;
export let contextMenuAlertPrice = null;

export function openTradingView(symbol) {
    return invoke('open_tradingview', { symbol }).catch((error) => {
        console.error('Failed to open TradingView:', error);
    });
}

const WATCHLIST_FEEDBACK_MS = 1000;

export function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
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

export function hideContextMenu() {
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

export function unmuteAllSymbols() {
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

export function contextMuteEntry() {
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

export function contextTradingViewEntry() {
    const symbol = contextMenuSymbol;
    if (symbol !== null) {
        openTradingView(symbol);
    }
    hideContextMenu();
}

export async function contextCopyEntry() {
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

export async function contextWatchlistEntry(item, command, label, doneText, failText) {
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
