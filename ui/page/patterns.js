// The pattern pane: live pattern alerts and their list.

import { countEvent } from './diagnostics.js';
import { clearFlashLater, dom, rowsFromHtml, setFeedBadge } from './dom.js';
import { escapeHtml, formatTime, isNonEmptyText } from './format.js';
import { scheduleRender } from './scheduler.js';
import {
    MAX_PATTERN_ALERTS, filterPatternsBySymbol, patternAlerts, selectedSymbols, setPatternAlerts,
} from './state.js';

const PATTERN_DIRECTIONS = {
    long: { mark: '\u25b2', class: 'long' },
    short: { mark: '\u25bc', class: 'short' },
};
const PATTERN_NEUTRAL = { mark: '\u25cf', class: 'neutral' };
const PATTERN_TIER_CLASSES = { a: 'tier-a', b: 'tier-b', fade: 'tier-fade' };

export function setPatternConnectionStatus(connected) {
    setFeedBadge(dom.patternConnectionStatus, connected);
}

export function addPatternAlert(pattern) {
    countEvent();
    patternAlerts.unshift(pattern);
    if (patternAlerts.length > MAX_PATTERN_ALERTS) {
        setPatternAlerts(patternAlerts.slice(0, MAX_PATTERN_ALERTS));
    }
    scheduleRender('patterns');
}

function patternItemHtml(pattern, flash) {
    const direction = Object.hasOwn(PATTERN_DIRECTIONS, String(pattern.direction ?? '').toLowerCase())
        ? PATTERN_DIRECTIONS[String(pattern.direction).toLowerCase()] : PATTERN_NEUTRAL;
    const type = isNonEmptyText(pattern.pattern_type) ? pattern.pattern_type.replaceAll('_', ' ') : 'unknown';
    const price = typeof pattern.entry_price === 'number' ? pattern.entry_price.toFixed(2) : '0.00';
    const tier = isNonEmptyText(pattern.tier) ? pattern.tier : '';
    const tierClass = Object.hasOwn(PATTERN_TIER_CLASSES, tier.toLowerCase()) ? PATTERN_TIER_CLASSES[tier.toLowerCase()] : 'tier-c';
    const tierLetter = tier ? tier.charAt(0).toUpperCase() : 'C';
    return `<div class="pattern-item${flash ? ' new-row' : ''}" data-symbol="${escapeHtml(pattern.symbol)}">` +
        `<span class="pattern-symbol">${escapeHtml(pattern.symbol)}</span>` +
        `<span class="pattern-direction ${direction.class}">${direction.mark}</span>` +
        `<span class="pattern-type">${escapeHtml(type)}</span>` +
        `<span class="pattern-price">@$${price}</span>` +
        `<span class="pattern-tier ${tierClass}">${escapeHtml(tierLetter)}</span>` +
        `<span class="pattern-time">${escapeHtml(formatTime(pattern.timestamp))}</span>` +
        '</div>';
}

export function renderPatternList(isNew = false) {
    dom.patternList.replaceChildren();
    const narrowed = filterPatternsBySymbol && selectedSymbols.size > 0;
    const shown = narrowed ? patternAlerts.filter((p) => selectedSymbols.has(p.symbol)) : patternAlerts;
    const html = shown.map((pattern, i) => patternItemHtml(pattern, isNew && i === 0)).join('');
    dom.patternList.append(rowsFromHtml(html));
    if (isNew) {
        clearFlashLater(dom.patternList);
    }
}
