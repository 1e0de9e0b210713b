// The wiring of the page's controls to their actions, and the keyboard shortcuts.

import { clearAlerts, togglePause } from './alerts.js';
import { closeNewsModal, openNewsModal } from './article.js';
import { invoke } from './bridge.js';
import {
    contextCopyEntry, contextMuteEntry, contextTradingViewEntry, contextWatchlistEntry, hideContextMenu,
    showContextMenu, unmuteAllSymbols,
} from './contextmenu.js';
import { renderSymbolList, setSymbolSearchQuery } from './counts.js';
import { FILTER_SWITCHES, dom } from './dom.js';
import { closeSymbolDossier, openSymbolDossier } from './dossier.js';
import {
    chooseFloatLimit, clearAllFilters, clearFloatLimit, dismissFloatBanner, saveFilterSettings, selectAllFilters,
    setFilterSwitch,
} from './filters.js';
import { reconnectAlerts, toggleAlwaysOnTop } from './header.js';
import {
    renderNewsList, selectNewsItem, selectNextNewsItem, selectPrevNewsItem, selectedNewsItem, toggleNewsPause,
} from './news.js';
import { renderPatternList } from './patterns.js';
import { clearSymbolSelection, handleSymbolClick } from './selection.js';
import { closeSettings, openSettings, saveSettings, toggleSettings } from './settings.js';
import { testSound } from './sounds.js';
import {
    newsArticles, setFilterNewsBySymbol, setFilterPatternsBySymbol, setSoundVolume, symbolNewsArticles,
} from './state.js';
import { handleSortClick, renderAlerts, toggleGroupExpanded, toggleGrouping, updateSortIndicators } from './table.js';
import { setTimeRange } from './view.js';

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

export function on(element, event, handler) {
    element.addEventListener(event, handler);
}

export function wireControls() {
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
            toggleGroupExpanded(icon.dataset.groupKey);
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
        setSymbolSearchQuery(dom.symbolSearchInput.value);
        renderSymbolList();
    });

    for (const button of dom.timeButtons) {
        on(button, 'click', () => {
            for (const other of dom.timeButtons) {
                other.classList.toggle('active', other === button);
            }
            setTimeRange(parseInt(button.dataset.range, 10) || 0);
            renderAlerts();
        });
    }
    for (const head of dom.sortableHeads) {
        on(head, 'click', () => handleSortClick(head.dataset.sort));
    }
    updateSortIndicators();

    on(dom.soundVolume, 'input', () => {
        dom.volumeDisplay.textContent = `${dom.soundVolume.value}%`;
        setSoundVolume(Number(dom.soundVolume.value) / 100);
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
        setFilterNewsBySymbol(dom.filterNewsBySymbol.checked);
        renderNewsList();
        saveFilterSettings();
    });
    on(dom.filterPatternsBySymbol, 'change', () => {
        setFilterPatternsBySymbol(dom.filterPatternsBySymbol.checked);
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
        on(radio, 'change', () => chooseFloatLimit(radio.value));
    }
    on(dom.filterBannerClear, 'click', () => clearFloatLimit());
    on(dom.filterBannerDismiss, 'click', () => dismissFloatBanner());
    for (const { field, input } of FILTER_SWITCHES) {
        on(input, 'change', () => setFilterSwitch(field, input.checked));
    }
}

function isOpen(element) {
    return !element.classList.contains('hidden');
}

export function handleShortcut(event) {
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
        // The menu lies above every panel and dialog: Escape takes it alone.
        if (isOpen(dom.contextMenu)) {
            hideContextMenu();
        } else if (isOpen(dom.dossierPanel)) {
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
