// The news pane: live articles, news contexts applied to alerts, pausing,
// selection and the source badges.

import { countEvent } from './diagnostics.js';
import { clearFlashLater, dom, rowsFromHtml, setFeedBadge } from './dom.js';
import { escapeHtml, formatDateTime, isNonEmptyText, isSet, parseTime } from './format.js';
import { scheduleRender } from './scheduler.js';
import {
    MAX_NEWS_ARTICLES, NEWS_CONTEXT_MAX_AGE_MS, alerts, filterNewsBySymbol, isLoadingSymbolNews, newsArticles,
    selectedSymbols, setNewsArticles, symbolNewsArticles,
} from './state.js';

export const newsContextCache = new Map();
export let selectedNewsItem = null;
export let isNewsPaused = false;
export let pausedNewsArticles = [];

const PROVIDER_SOURCES = {
    BZ: 'ibkr-bz',
    'DJ-N': 'ibkr-djnl',
    'DJ-RTG': 'ibkr-djnl',
    'DJ-RTS': 'ibkr-djnl',
    FLY: 'ibkr-fly',
};

const NEWS_SOURCE_BADGES = {
    benzinga: { class: 'bz', text: 'BZ' },
    'ibkr-bz': { class: 'bz', text: 'BZ' },
    'dow jones': { class: 'dj', text: 'DJ' },
    dowjones: { class: 'dj', text: 'DJ' },
    'ibkr-djnl': { class: 'dj', text: 'DJ' },
    fly: { class: 'fly', text: 'FLY' },
    'fly on the wall': { class: 'fly', text: 'FLY' },
    'ibkr-fly': { class: 'fly', text: 'FLY' },
    alpaca: { class: 'alp', text: 'ALP' },
};

export function setNewsConnectionStatus(connected) {
    setFeedBadge(dom.newsConnectionStatus, connected);
}

export function handleNewsContext(context) {
    countEvent();
    if (!context || context.has_breaking_news !== true || !isNonEmptyText(context.symbol)) {
        return;
    }
    const articles = Array.isArray(context.articles) ? context.articles : [];
    const top = articles.length > 0 ? articles[0] : null;
    const headline = top ? top.headline : 'Breaking news available';
    const time = top ? top.article_time : context.timestamp;
    const keywords = Array.isArray(context.keywords) ? context.keywords : [];
    const sentiment = isSet(context.news_sentiment) ? context.news_sentiment : null;

    newsContextCache.set(context.symbol, {
        headline,
        article_time: time,
        keywords,
        news_sentiment: sentiment,
        received_at: Date.now(),
    });

    let changed = false;
    for (const alert of alerts) {
        if (alert.symbol !== context.symbol) {
            continue;
        }
        alert.has_breaking_news = true;
        alert.news_headline = headline;
        alert.latest_news_ts = time;
        alert.breaking_news_keywords = keywords.slice();
        if (sentiment !== null) {
            alert.news_sentiment = sentiment;
        }
        changed = true;
    }
    if (changed) {
        scheduleRender('alerts');
    }

    if (articles.length === 0) {
        return;
    }
    const known = new Set();
    for (const article of newsArticles) {
        known.add(article.article_id);
    }
    for (const article of pausedNewsArticles) {
        known.add(article.article_id);
    }
    // Array.prototype.sort is stable, so articles of one time keep their order.
    const oldestFirst = articles.slice().sort((a, b) => articleTimeMs(a) - articleTimeMs(b));
    for (const article of oldestFirst) {
        if (known.has(article.article_id)) {
            continue;
        }
        known.add(article.article_id);
        addNewsArticle({
            article_id: article.article_id,
            timestamp: article.article_time,
            source: providerCodeToSource(article.provider),
            symbols: [context.symbol],
            headline: article.headline,
            is_contract_news: true,
            has_content: false,
        });
    }
}

// An unreadable time sorts as the oldest, so it never displaces a dated article.
function articleTimeMs(article) {
    const date = parseTime(article.article_time);
    return date ? date.getTime() : Number.NEGATIVE_INFINITY;
}

export function applyCachedNewsContext(alert) {
    const entry = newsContextCache.get(alert.symbol);
    if (!entry || Date.now() - entry.received_at > NEWS_CONTEXT_MAX_AGE_MS) {
        return;
    }
    alert.has_breaking_news = true;
    alert.news_headline = entry.headline;
    alert.latest_news_ts = entry.article_time;
    alert.breaking_news_keywords = entry.keywords.slice();
    if (entry.news_sentiment !== null) {
        alert.news_sentiment = entry.news_sentiment;
    }
}

export function addNewsArticle(article) {
    countEvent();
    if (isNewsPaused) {
        pausedNewsArticles.unshift(article);
        updateNewsPauseLabel();
        return;
    }
    newsArticles.unshift(article);
    if (newsArticles.length > MAX_NEWS_ARTICLES) {
        setNewsArticles(newsArticles.slice(0, MAX_NEWS_ARTICLES));
    }
    scheduleRender('news');
}

function newsItemHtml(article, flash) {
    const classes = ['news-item'];
    if (article.is_contract_news === true) {
        classes.push('contract-news');
    }
    if (selectedNewsItem !== null && article.article_id === selectedNewsItem) {
        classes.push('selected');
    }
    if (flash) {
        classes.push('new-row');
    }
    const badgeClass = getNewsSourceClass(article.source);
    const symbols = Array.isArray(article.symbols) ? article.symbols.slice(0, 3).join(', ') : '';
    const when = isNonEmptyText(article.timestamp) ? article.timestamp : article.created_at;
    return `<div class="${classes.join(' ')}" data-article-id="${escapeHtml(article.article_id)}">` +
        `<span class="news-source-badge${badgeClass ? ` ${badgeClass}` : ''}">` +
        `${escapeHtml(getShortSourceName(article.source))}</span>` +
        `<span class="news-symbols">${escapeHtml(symbols)}</span>` +
        `<span class="news-headline">${escapeHtml(article.headline)}</span>` +
        `<span class="news-time">${escapeHtml(formatDateTime(when))}</span>` +
        '</div>';
}

export function renderNewsList(isNew = false) {
    dom.newsList.replaceChildren();
    if (isLoadingSymbolNews) {
        const loading = document.createElement('div');
        loading.className = 'news-loading';
        loading.textContent = 'Loading news...';
        dom.newsList.append(loading);
        return;
    }
    let shown;
    if (selectedSymbols.size > 0 && symbolNewsArticles.length > 0) {
        shown = symbolNewsArticles;
    } else if (filterNewsBySymbol && selectedSymbols.size > 0) {
        shown = newsArticles.filter((article) =>
            Array.isArray(article.symbols) && article.symbols.some((s) => selectedSymbols.has(s)));
    } else {
        shown = newsArticles;
    }
    const html = shown.map((article, i) => newsItemHtml(article, isNew && i === 0)).join('');
    dom.newsList.append(rowsFromHtml(html));
    if (isNew) {
        clearFlashLater(dom.newsList);
    }
}

export function toggleNewsPause() {
    isNewsPaused = dom.pauseNews.checked;
    if (!isNewsPaused && pausedNewsArticles.length > 0) {
        setNewsArticles(pausedNewsArticles.concat(newsArticles).slice(0, MAX_NEWS_ARTICLES));
        pausedNewsArticles = [];
        renderNewsList();
    }
    updateNewsPauseLabel();
}

function updateNewsPauseLabel() {
    const label = dom.pauseNews.nextElementSibling;
    if (!label) {
        return;
    }
    label.textContent = isNewsPaused && pausedNewsArticles.length > 0
        ? `Pause (${pausedNewsArticles.length})` : 'Pause';
}

export function selectNewsItem(articleId) {
    selectedNewsItem = articleId;
    scheduleRender('news');
}

function stepNewsSelection(step) {
    if (newsArticles.length === 0) {
        return;
    }
    const count = newsArticles.length;
    const at = selectedNewsItem === null ? -1 : newsArticles.findIndex((a) => a.article_id === selectedNewsItem);
    let next;
    if (step > 0) {
        next = (at + 1) % count;
    } else {
        next = at <= 0 ? count - 1 : at - 1;
    }
    selectedNewsItem = newsArticles[next].article_id;
    renderNewsList();
    scrollNewsItemIntoView(selectedNewsItem);
}

export function selectNextNewsItem() {
    stepNewsSelection(1);
}

export function selectPrevNewsItem() {
    stepNewsSelection(-1);
}

function scrollNewsItemIntoView(articleId) {
    for (const item of dom.newsList.querySelectorAll('.news-item')) {
        if (item.dataset.articleId === String(articleId)) {
            item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
            return;
        }
    }
}

export function providerCodeToSource(code) {
    if (!isNonEmptyText(code)) {
        return 'ibkr';
    }
    const upper = code.toUpperCase();
    return Object.hasOwn(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : code;
}

function newsSourceBadge(source) {
    const key = isNonEmptyText(source) ? source.toLowerCase() : '';
    return Object.hasOwn(NEWS_SOURCE_BADGES, key) ? NEWS_SOURCE_BADGES[key] : null;
}

// The badge's colour class, or the empty text for a source without one.
export function getNewsSourceClass(source) {
    const badge = newsSourceBadge(source);
    return badge ? badge.class : '';
}

export function getShortSourceName(source) {
    const badge = newsSourceBadge(source);
    if (badge) {
        return badge.text;
    }
    return isNonEmptyText(source) ? source.slice(0, 3).toUpperCase() : 'UNK';
}
