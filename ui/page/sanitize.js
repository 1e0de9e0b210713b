// The allow-list sanitiser for article markup and the check of web addresses.

import { isNonEmptyText } from './format.js';

// Elements that can run script or submit data: dropped with everything inside.
const ARTICLE_DROPPED_TAGS = new Set([
    'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'form', 'input',
    'button', 'select', 'textarea', 'option', 'template', 'noscript', 'svg', 'math', 'link', 'meta',
    'base', 'title', 'head', 'audio', 'video', 'source', 'track', 'canvas', 'dialog', 'portal',
]);

const ARTICLE_KEPT_TAGS = new Set([
    'p', 'a', 'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'code', 'pre',
    'b', 'strong', 'i', 'em', 'img', 'hr', 'br',
]);

// Only absolute http and https addresses survive; the parsed form is returned
// so that what goes into the page is exactly what was checked.
export function webAddress(value) {
    if (!isNonEmptyText(value)) {
        return null;
    }
    let url;
    try {
        url = new URL(value.trim());
    } catch (error) {
        return null;
    }
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

function copyArticleAttributes(from, to) {
    if (to.localName === 'a') {
        const href = webAddress(from.getAttribute('href'));
        if (href) {
            to.setAttribute('href', href);
            to.setAttribute('target', '_blank');
            to.setAttribute('rel', 'noopener noreferrer');
        }
    } else if (to.localName === 'img') {
        const src = webAddress(from.getAttribute('src'));
        if (src) {
            to.setAttribute('src', src);
        }
        if (from.hasAttribute('alt')) {
            to.setAttribute('alt', from.getAttribute('alt'));
        }
    }
    if (from.hasAttribute('title')) {
        to.setAttribute('title', from.getAttribute('title'));
    }
}

// Rebuilds the parsed tree node by node in the page's document, so that no
// markup is ever serialised and parsed a second time: only kept elements with
// their few checked attributes and plain text come out.
function copyArticleNodes(from, into) {
    for (const node of from.childNodes) {
        if (node.nodeType === Node.TEXT_NODE) {
            into.append(document.createTextNode(node.data));
        } else if (node.nodeType === Node.ELEMENT_NODE) {
            const tag = node.localName;
            if (node.namespaceURI !== 'http://www.w3.org/1999/xhtml' || ARTICLE_DROPPED_TAGS.has(tag)) {
                continue;
            }
            if (ARTICLE_KEPT_TAGS.has(tag)) {
                const copy = document.createElement(tag);
                copyArticleAttributes(node, copy);
                copyArticleNodes(node, copy);
                into.append(copy);
            } else {
                copyArticleNodes(node, into);
            }
        }
    }
}

// The parse is inert: a document made by DOMParser runs no script and loads
// nothing.
export function sanitizeArticleHtml(html) {
    const parsed = new DOMParser().parseFromString(String(html), 'text/html');
    const fragment = document.createDocumentFragment();
    copyArticleNodes(parsed.body, fragment);
    return fragment;
}
