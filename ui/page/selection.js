// The symbol selection of the sidebar and the news of the selected symbols.

import { invoke } from './bridge.js';
import { sortedSymbols } from './counts.js';
import { renderNewsList } from './news.js';
import { scheduleRender } from './scheduler.js';
import { selectedSymbols, setLoadingSymbolNews, setSymbolNewsArticles } from './state.js';

export let lastClickedSymbol = null;

// Each symbol-news request gets a number; a reply is used only while no later
// request (or a cleared selection) has replaced it.
let symbolNewsSerial = 0;

export function handleSymbolClick(symbol, event) {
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

// Forgets the selection and any symbol news on its way, without drawing.
export function dropSymbolSelection() {
    selectedSymbols.clear();
    lastClickedSymbol = null;
    symbolNewsSerial++;
    setSymbolNewsArticles([]);
    setLoadingSymbolNews(false);
}

export function clearSymbolSelection() {
    dropSymbolSelection();
    scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

async function fetchSymbolNews() {
    const serial = ++symbolNewsSerial;
    if (selectedSymbols.size === 0) {
        setSymbolNewsArticles([]);
        setLoadingSymbolNews(false);
        renderNewsList();
        return;
    }

    setLoadingSymbolNews(true);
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
    setSymbolNewsArticles(articles);
    setLoadingSymbolNews(false);
    renderNewsList();
}
