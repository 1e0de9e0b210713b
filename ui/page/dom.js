// The page's elements, looked up once (the document never replaces them), and
// the small helpers that fill them.

import { NEW_ROW_FLASH_MS } from './state.js';

const ELEMENT_IDS = [
    // header
    'connection-status', 'reconnect-btn', 'dossier-search-input', 'always-on-top', 'group-alerts',
    'pause-btn', 'clear-btn', 'settings-btn',
    // statistics
    'stat-hod-count', 'stat-lod-count', 'stat-vol-count', 'stat-om-count', 'stat-top-count',
    'stat-bot-count', 'stat-sq-count', 'stat-msq-count', 'stat-fade-count', 'stat-hod-rev-count',
    'stat-lod-bnc-count', 'stat-total-count',
    // sidebar
    'filters-all-btn', 'filters-clear-btn',
    'filter-tier-a', 'filter-tier-b', 'filter-tier-c',
    'filter-hod', 'filter-lod', 'filter-vol', 'filter-om', 'filter-top', 'filter-bot', 'filter-squeeze',
    'filter-msq', 'filter-fade', 'filter-hod-rev', 'filter-lod-bnc',
    'filter-float-10m', 'filter-float-20m', 'filter-float-50m', 'filter-float-off',
    'unmute-all-btn', 'clear-symbols-btn', 'symbol-search-input', 'symbol-list',
    // alert table
    'active-filter-banner', 'filter-banner-text', 'filter-banner-clear', 'filter-banner-dismiss',
    'alert-tbody',
    // bottom panes
    'resize-handle-h', 'resize-handle-v', 'bottom-panes', 'pattern-pane', 'news-pane',
    'filter-patterns-by-symbol', 'pattern-connection-status', 'pattern-list',
    'filter-news-by-symbol', 'pause-news', 'news-connection-status', 'news-list',
    // settings dialog
    'settings-modal', 'settings-close', 'settings-form', 'settings-cancel',
    'api-url', 'protocol', 'quic-url', 'api-key', 'apikey-toggle', 'min-tier', 'max-alerts',
    'startup-alerts-limit', 'startup-news-limit', 'audio-alerts', 'alert-sound', 'sound-volume',
    'volume-display', 'test-sound-btn', 'float-color-scheme', 'volume-color-scheme',
    // context menu
    'context-menu', 'ctx-symbol-details', 'ctx-mute', 'ctx-tradingview', 'ctx-copy',
    'ctx-add-pattern', 'ctx-remove-pattern',
    // news modal
    'news-modal', 'news-modal-headline', 'news-modal-close', 'news-modal-source', 'news-modal-symbols',
    'news-modal-time', 'news-modal-content', 'news-modal-url',
    // start-up tip
    'startup-tip', 'startup-tip-close',
    // symbol dossier and hover preview
    'dossier-panel', 'dossier-symbol-title', 'dossier-close', 'dossier-loading', 'dossier-content',
    'dossier-chart', 'dossier-chart-status', 'dossier-profile', 'dossier-alert-count', 'dossier-alerts',
    'dossier-load-more-alerts', 'dossier-news-count', 'dossier-news', 'dossier-load-more-news',
    'chart-preview',
    // version badge
    'version-badge',
];

function idToKey(id) {
    return id.replace(/-([a-z0-9])/g, (_, c) => c.toUpperCase());
}

// `dom.alertTbody` is the element "alert-tbody", and so on for every id above.
export const dom = {};
for (const id of ELEMENT_IDS) {
    dom[idToKey(id)] = document.getElementById(id);
}
dom.timeButtons = Array.from(document.querySelectorAll('.time-btn'));
dom.sortableHeads = Array.from(document.querySelectorAll('.alert-table th.sortable'));
dom.floatRadios = Array.from(document.querySelectorAll('input[name="float-filter"]'));
dom.chartTimeframeButtons = Array.from(document.querySelectorAll('.chart-tf-btn'));
dom.settingsBackdrop = dom.settingsModal.querySelector('.modal-backdrop');
dom.newsModalBackdrop = dom.newsModal.querySelector('.modal-backdrop');

// The kind and tier switches: filter field, settings key and checkbox.
export const FILTER_SWITCHES = [
    { field: 'hod_break', key: 'show_hod_break', input: dom.filterHod },
    { field: 'lod_break', key: 'show_lod_break', input: dom.filterLod },
    { field: 'volume_acceleration', key: 'show_volume_accel', input: dom.filterVol },
    { field: 'top_reversal', key: 'show_top_reversal', input: dom.filterTop },
    { field: 'bottom_reversal', key: 'show_bottom_reversal', input: dom.filterBot },
    { field: 'squeeze', key: 'show_squeeze', input: dom.filterSqueeze },
    { field: 'micro_squeeze', key: 'show_micro_squeeze', input: dom.filterMsq },
    { field: 'open_momentum', key: 'show_open_momentum', input: dom.filterOm },
    { field: 'fade_entry', key: 'show_fade_entry', input: dom.filterFade },
    { field: 'hod_reversal', key: 'show_hod_reversal', input: dom.filterHodRev },
    { field: 'lod_bounce', key: 'show_lod_bounce', input: dom.filterLodBnc },
    { field: 'tier_a', key: 'show_tier_a', input: dom.filterTierA },
    { field: 'tier_b', key: 'show_tier_b', input: dom.filterTierB },
    { field: 'tier_c', key: 'show_tier_c', input: dom.filterTierC },
];

// Markup is parsed inertly in a template: nothing in it runs or loads before
// the caller puts the fragment into the page.
export function rowsFromHtml(html) {
    const template = document.createElement('template');
    template.innerHTML = html;
    return template.content;
}

export function setFeedBadge(badge, connected) {
    const on = connected === true;
    badge.textContent = on ? 'Connected' : 'Disconnected';
    badge.className = on ? 'status connected small' : 'status disconnected small';
}

// One timer per render takes the flash off every item that still has it.
export function clearFlashLater(list) {
    setTimeout(() => {
        for (const item of list.querySelectorAll('.new-row')) {
            item.classList.remove('new-row');
        }
    }, NEW_ROW_FLASH_MS);
}
