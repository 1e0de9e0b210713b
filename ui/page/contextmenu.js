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

// Counts the menu's openings and hidings, so that a watchlist reply can tell
// whether the menu it was sent from is still up.
let menuShowing = 0;
// A watchlist entry showing its outcome in the open menu: the entry, its own
// label and the timer that hides the menu.
let watchlistFeedback = null;

function endWatchlistFeedback() {
    if (watchlistFeedback !== null) {
        clearTimeout(watchlistFeedback.timer);
        watchlistFeedback.item.textContent = watchlistFeedback.label;
        watchlistFeedback = null;
    }
}

export function showContextMenu(x, y, symbol, alertTimestamp = null, alertPrice = null) {
    endWatchlistFeedback();
    menuShowing++;
    contextMenuSymbol = symbol;
    contextMenuAlertTimestamp = alertTimestamp;
    contextMenuAlertPrice = alertPrice;

    const menu = dom.contextMenu;
    dom.ctxMute.textContent = mutedSymbols.has(symbol) ? 'Unmute Symbol' : 'Mute Symbol';
    const hasPatterns = patternAlerts.some((pattern) => pattern.symbol === symbol);
    dom.ctxAddPattern.style.display = hasPatterns ? 'none' : '';
    dom.ctxRemovePattern.style.display = hasPatterns ? '' : 'none';
    // At the pointer near the right or bottom edge the menu would reach past
    // the window and its last entries could not be clicked, so it moves in by
    // what it overhangs. It is measured at the window's corner: laid out near
    // the right edge the engine narrows it and wraps its entries.
    menu.style.left = '0px';
    menu.style.top = '0px';
    menu.classList.remove('hidden');
    const { width, height } = menu.getBoundingClientRect();
    menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - width))}px`;
    menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - height))}px`;
}

export function hideContextMenu() {
    endWatchlistFeedback();
    menuShowing++;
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

// The menu stays open while the command runs and then shows its outcome on
// the entry for a moment before it hides; a reply that finds the menu hidden
// or opened anew since shows nothing.
export async function contextWatchlistEntry(item, command, label, doneText, failText) {
    const symbol = contextMenuSymbol;
    if (symbol === null) {
        hideContextMenu();
        return;
    }
    const showing = menuShowing;
    let outcome;
    try {
        const reply = await invoke(command, { symbol });
        console.log(reply);
        outcome = doneText;
    } catch (error) {
        console.error(failText, error);
        outcome = 'Failed!';
    }
    if (showing !== menuShowing) {
        return;
    }
    endWatchlistFeedback();
    item.textContent = outcome;
    watchlistFeedback = { item, label, timer: setTimeout(() => hideContextMenu(), WATCHLIST_FEEDBACK_MS) };
}
