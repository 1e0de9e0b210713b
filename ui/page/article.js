// The news dialog: one article's text, fetched and shown sanitised.

import { invoke } from './bridge.js';
import { dom } from './dom.js';
import { formatDateTime, isNonEmptyText } from './format.js';
import { getNewsSourceClass, getShortSourceName } from './news.js';
import { sanitizeArticleHtml, webAddress } from './sanitize.js';

function showArticleHtml(html) {
    dom.newsModalContent.replaceChildren(sanitizeArticleHtml(html));
}

function showArticleText(text) {
    dom.newsModalContent.textContent = text;
}

// Each opening takes a new number; a reply for an article that is no longer
// the one shown is dropped.
let newsModalRequest = 0;

export async function openNewsModal(article) {
    const request = ++newsModalRequest;
    dom.newsModalHeadline.textContent = isNonEmptyText(article.headline) ? article.headline : 'News Article';
    const badgeClass = getNewsSourceClass(article.source);
    dom.newsModalSource.className = badgeClass ? `news-source-badge ${badgeClass}` : 'news-source-badge';
    dom.newsModalSource.textContent = getShortSourceName(article.source);
    dom.newsModalSymbols.textContent = Array.isArray(article.symbols) ? article.symbols.join(', ') : '';
    dom.newsModalTime.textContent = formatDateTime(isNonEmptyText(article.timestamp) ? article.timestamp : article.created_at);
    showArticleText('Loading...');
    const url = webAddress(article.url);
    if (url) {
        dom.newsModalUrl.setAttribute('href', url);
        dom.newsModalUrl.style.display = '';
    } else {
        dom.newsModalUrl.removeAttribute('href');
        dom.newsModalUrl.style.display = 'none';
    }
    dom.newsModal.classList.remove('hidden');

    let reply;
    try {
        reply = await invoke('fetch_article_content', { articleId: article.article_id });
    } catch (error) {
        if (request !== newsModalRequest) {
            return;
        }
        console.error('Failed to fetch article content:', error);
        if (isNonEmptyText(article.summary)) {
            showArticleHtml(article.summary);
        } else {
            showArticleText(`Failed to load content: ${error}`);
        }
        return;
    }
    if (request !== newsModalRequest) {
        return;
    }
    if (reply && isNonEmptyText(reply.content)) {
        showArticleHtml(reply.content);
    } else if (reply && isNonEmptyText(reply.summary)) {
        showArticleHtml(reply.summary);
    } else {
        showArticleText('No content available.');
    }
}

export function closeNewsModal() {
    dom.newsModal.classList.add('hidden');
}
