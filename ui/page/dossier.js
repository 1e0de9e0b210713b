// The symbol dossier: profile, alert and news histories, and its controls.

import { openNewsModal } from './article.js';
import { invoke } from './bridge.js';
import {
    closeChart, destroyChartPreview, hoveredAlertRow, loadChart, notePreviewPointer, schedulePreview, setChartAlert,
    setChartTimeframe,
} from './chart.js';
import { contextMenuAlertPrice, contextMenuAlertTimestamp, contextMenuSymbol, hideContextMenu } from './contextmenu.js';
import { dom, rowsFromHtml } from './dom.js';
import { escapeHtml, formatAlertType, formatDateTime, isNonEmptyText, isSet, signClass, signed } from './format.js';
import { getNewsSourceClass } from './news.js';
import { dossierSymbol, setDossierSymbol } from './state.js';

const DOSSIER_PER_PAGE = 50;

// The two paged histories of the dossier: how each is fetched and drawn, and
// how far it has been read.
const alertHistory = {
    command: 'fetch_symbol_alerts', listKey: 'alerts', itemHtml: dossierAlertHtml, list: 'dossierAlerts',
    count: 'dossierAlertCount', button: 'dossierLoadMoreAlerts', what: 'alerts', page: 1, pages: 1,
};
const newsHistory = {
    command: 'fetch_symbol_news', listKey: 'articles', itemHtml: dossierNewsHtml, list: 'dossierNews',
    count: 'dossierNewsCount', button: 'dossierLoadMoreNews', what: 'news', page: 1, pages: 1,
};
const HISTORIES = [alertHistory, newsHistory];

// Each opening and each closing takes a new number; the replies of an earlier
// opening are dropped, so a slow symbol never paints over the one now shown.
let dossierRequest = 0;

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

export function formatNumber(value) {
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

export async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
    if (!isNonEmptyText(symbol)) {
        return;
    }
    const name = symbol.toUpperCase().trim();
    if (name === '') {
        return;
    }
    const request = ++dossierRequest;
    setDossierSymbol(name);
    for (const history of HISTORIES) {
        history.page = 1;
        history.pages = 1;
    }
    dom.dossierSymbolTitle.textContent = name;
    dom.dossierLoading.textContent = 'Loading...';
    setShown(dom.dossierLoading, true);
    setShown(dom.dossierContent, false);
    dom.dossierAlerts.replaceChildren();
    dom.dossierNews.replaceChildren();
    setShown(dom.dossierLoadMoreAlerts, false);
    setShown(dom.dossierLoadMoreNews, false);
    dom.dossierPanel.classList.remove('hidden');

    setChartAlert(isSet(alertTimestamp) ? alertTimestamp : null, isSet(alertPrice) ? alertPrice : null);

    try {
        const profile = await invoke('fetch_symbol_profile', { symbol: name });
        if (request !== dossierRequest) {
            return;
        }
        renderDossierProfile(profile);
        for (const history of HISTORIES) {
            const reply = await fetchHistoryPage(history, name, 1);
            if (request !== dossierRequest) {
                return;
            }
            renderHistory(history, reply, false);
        }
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

export function closeSymbolDossier() {
    dossierRequest++;
    closeChart();
    dom.dossierPanel.classList.add('hidden');
    setDossierSymbol(null);
    setChartAlert(null, null);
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

function renderHistory(history, reply, append) {
    renderDossierPage(reply, history.listKey, history.itemHtml, dom[history.list], dom[history.count],
        dom[history.button], append);
    history.page = reply.page;
    history.pages = reply.pages;
}

function fetchHistoryPage(history, symbol, page) {
    return invoke(history.command, { symbol, page, perPage: DOSSIER_PER_PAGE });
}

async function loadMoreHistory(history) {
    if (dossierSymbol === null || !(history.page < history.pages)) {
        return;
    }
    const request = dossierRequest;
    try {
        const reply = await fetchHistoryPage(history, dossierSymbol, history.page + 1);
        if (request === dossierRequest) {
            renderHistory(history, reply, true);
        }
    } catch (error) {
        console.error(`Failed to load more ${history.what}:`, error);
    }
}

export function loadMoreDossierAlerts() {
    return loadMoreHistory(alertHistory);
}

export function loadMoreDossierNews() {
    return loadMoreHistory(newsHistory);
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
export function setupDossierControls() {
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
            setChartTimeframe(button.dataset.tf);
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
        notePreviewPointer(event.clientX, event.clientY);
        const symbol = row.dataset.symbol;
        if (isDossierOpen() && dossierSymbol === symbol) {
            return;
        }
        schedulePreview(row, symbol);
    });
    // The pointer may travel along a wide cell while the wait runs.
    dom.alertTbody.addEventListener('mousemove', (event) => notePreviewPointer(event.clientX, event.clientY));
    dom.alertTbody.addEventListener('mouseout', (event) => {
        const row = hoveredAlertRow(event.target);
        if (row && !(event.relatedTarget instanceof Node && row.contains(event.relatedTarget))) {
            destroyChartPreview();
        }
    });
    document.addEventListener('click', () => destroyChartPreview());
    // A right-click opens the context menu, which lies beneath the preview.
    document.addEventListener('contextmenu', () => destroyChartPreview());
}
