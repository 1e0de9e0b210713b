// The alert table: full redraws that keep the rows still drawn right, the live
// insertion of single alerts, groups, sorting and the float banner.

import { dom, rowsFromHtml } from './dom.js';
import { escapeHtml, formatTime, isNonEmptyText, isSet } from './format.js';
import {
    alertRowCount, alertRowsFromHtml, alertRowsHtml, createAlertRows, formatAlertDetails, priceCellHtml, setRowData, tierBadgeHtml,
    tierClass, typeBadgeHtml, volumeCellHtml,
} from './rows.js';
import { scheduleRender } from './scheduler.js';
import { MAX_LIVE_TABLE_ROWS, MAX_RENDERED_ALERTS, NEW_ROW_FLASH_MS, alertListCap, alerts, filters } from './state.js';
import {
    chooseSortColumn, floatAboveLimit, groupAlerts, groupKeyOf, passesFilter, sortAlerts, sortColumn, sortDirection,
} from './view.js';

export let bannerDismissed = false;
export let groupingEnabled = false;
export const expandedGroups = new Set();

// Numbers the live insertions, so the flash timer finds its own rows.
let liveRowMark = 0;

export function setBannerDismissed(dismissed) {
    bannerDismissed = dismissed;
}

// Live alerts waiting for the next frame, oldest first: the front of `alerts`
// as it was when they came.
let liveQueue = [];

// A live alert for the next frame's live rows (the "live" section).
export function queueLiveAlert(alert) {
    liveQueue.push(alert);
    // Only the newest alerts can still be in the list when the frame comes.
    const cap = alertListCap();
    if (liveQueue.length > 2 * cap) {
        liveQueue.splice(0, liveQueue.length - cap);
    }
    scheduleRender('live');
}

// Puts the rows of the alerts that came since the last frame, flashing, at
// the top of the table, whatever the sort; the next full redraw puts them in
// order. Only alerts the list still holds are drawn, and only as many rows as
// the table keeps are built: a burst larger than that costs no more.
//
// This path touches no row that it does not have to. A row the script has
// touched holds a script object that keeps the row and all its cells alive
// after it left the table, until the engine's next full collection, which at
// hundreds of rows a second can be minutes and hundreds of megabytes away.
// Rows nothing refers to are freed as they leave.
export function drawLiveRows() {
    const queued = liveQueue;
    liveQueue = [];
    const mark = String(liveRowMark + 1);
    let html = '';
    let rowCount = 0;
    for (let i = 0, q = queued.length - 1; q >= 0 && i < alerts.length && rowCount < MAX_LIVE_TABLE_ROWS; i++, q--) {
        const alert = queued[q];
        if (alerts[i] !== alert) {
            break;
        }
        if (passesFilter(alert)) {
            html += liveAlertRowsHtml(alert, mark);
            rowCount += alertRowCount(alert);
        }
    }
    if (rowCount === 0) {
        return;
    }
    liveRowMark++;
    const body = dom.alertTbody;
    // New rows that fill the table replace it whole rather than push every
    // old row out one by one.
    if (rowCount >= MAX_LIVE_TABLE_ROWS ||
        body.querySelector(':scope > tr:first-child > td.empty-state:only-child')) {
        body.textContent = '';
    }
    body.prepend(rowsFromHtml(html));
    const rows = body.rows;
    if (rows.length > MAX_LIVE_TABLE_ROWS) {
        // Row by row, not through a Range: the engine keeps every Range it has
        // handed out up to date on each later change of the document until
        // the Range is collected, and those left by earlier draws made each
        // insertion several times slower than the rows themselves.
        for (let excess = rows.length - MAX_LIVE_TABLE_ROWS; excess > 0; excess--) {
            body.lastElementChild.remove();
        }
    }
    setTimeout(() => {
        for (const row of body.querySelectorAll(`tr[data-flash="${mark}"]`)) {
            row.classList.remove('new-row');
            row.removeAttribute('data-flash');
        }
    }, NEW_ROW_FLASH_MS);
}

// The rows of `createAlertRows(alert, true)` as markup, the data values
// written as the attributes that setting them would make (in the same
// order), plus the insertion's mark until its flash ends.
function liveAlertRowsHtml(alert, mark) {
    const data = ` data-symbol="${escapeHtml(alert.symbol ?? '')}"` +
        ` data-alert-timestamp="${escapeHtml(alert.timestamp ?? '')}"` +
        ` data-alert-price="${isSet(alert.price) ? escapeHtml(String(alert.price)) : ''}"` +
        ` data-flash="${mark}`;
    return alertRowsHtml(alert).replace(NEW_ROW_CLASS_PATTERN, `$& new-row"${data}`);
}

// Rows already in the table, by the alert they show, with the signature they
// were built from. A redraw keeps every row whose signature still matches and
// moves as few rows as it can, so the engine styles and lays out only what
// changed instead of hundreds of fresh rows per frame. Rows inserted live are
// not in it (that path keeps no hold on its rows): a redraw builds them anew.
let drawnRows = new Map();
let drawnChildRows = new Map();

// The row class attribute of an alert's rows, where the live path adds its flag.
const NEW_ROW_CLASS_PATTERN = /alert-row-[123](?=")/g;

// The markup says everything the rows show; the data values are added because
// the markup rounds the price and the time.
function drawnRowsSignature(alert, html, variant = '') {
    const price = isSet(alert.price) ? String(alert.price) : '';
    return `${variant}\u0000${alert.symbol ?? ''}\u0000${alert.timestamp ?? ''}\u0000${price}\u0000${html}`;
}

// The rows drawn for `alert` last time when they still match, else new ones.
// An alert that the list holds twice gets fresh rows for its second place.
function reusableRows(previous, next, alert, signature, build) {
    if (next.has(alert)) {
        return Array.from(build().children);
    }
    const entry = previous.get(alert);
    let rows;
    if (entry && entry.signature === signature) {
        rows = entry.rows;
        // A full redraw never flashes.
        for (const row of rows) {
            if (row.classList.contains('new-row')) {
                row.classList.remove('new-row');
            }
        }
    } else {
        rows = Array.from(build().children);
    }
    next.set(alert, { signature, rows });
    return rows;
}

// Longest increasing run (not necessarily adjacent) of the positions, as a set
// of indexes into `positions`; -1 marks a row that is not in the table yet.
function longestIncreasingRun(positions) {
    const tails = [];
    const previous = new Array(positions.length);
    for (let i = 0; i < positions.length; i++) {
        const value = positions[i];
        if (value < 0) {
            continue;
        }
        let low = 0;
        let high = tails.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (positions[tails[mid]] < value) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        previous[i] = low > 0 ? tails[low - 1] : -1;
        tails[low] = i;
    }
    const run = new Set();
    for (let i = tails.length > 0 ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) {
        run.add(i);
    }
    return run;
}

// Makes the table body hold exactly `wanted`, in order: rows that are not
// wanted go, and of the rows that stay, the longest run already in order is
// left alone while the others are moved or inserted around it.
function placeRows(body, wanted) {
    const wantedSet = new Set(wanted);
    const position = new Map();
    let index = 0;
    for (let row = body.firstChild; row !== null;) {
        const next = row.nextSibling;
        if (wantedSet.has(row)) {
            position.set(row, index++);
        } else {
            row.remove();
        }
        row = next;
    }
    const stays = longestIncreasingRun(wanted.map((row) => position.get(row) ?? -1));
    let anchor = null;
    for (let i = wanted.length - 1; i >= 0; i--) {
        const row = wanted[i];
        if (!stays.has(i)) {
            body.insertBefore(row, anchor);
        }
        anchor = row;
    }
}

function emptyStateRow() {
    const row = document.createElement('tr');
    const cell = document.createElement('td');
    cell.colSpan = 8;
    cell.className = 'empty-state';
    const heading = document.createElement('h3');
    heading.textContent = 'No alerts yet';
    const text = document.createElement('p');
    text.textContent = 'Waiting for alerts...';
    cell.append(heading, text);
    row.append(cell);
    return row;
}

export function renderAlerts() {
    // The redraw draws the queued live alerts in their place.
    liveQueue = [];
    const shown = sortAlerts(alerts.filter(passesFilter));
    const nextRows = new Map();
    const nextChildRows = new Map();
    const wanted = [];

    if (shown.length === 0) {
        wanted.push(emptyStateRow());
    } else if (groupingEnabled) {
        for (const group of groupAlerts(shown).slice(0, MAX_RENDERED_ALERTS)) {
            const { alert, count, key } = group;
            const expanded = count > 1 && expandedGroups.has(key);
            const html = alertRowsHtml(alert);
            const variant = count > 1 ? `${count}${expanded ? '+' : '-'}` : '';
            wanted.push(...reusableRows(drawnRows, nextRows, alert, drawnRowsSignature(alert, html, variant),
                () => groupHeadRows(alertRowsFromHtml(alert, html), alert, count)));
            if (expanded) {
                for (const member of group.alerts.slice(1)) {
                    const childHtml = groupChildRowHtml(member, key);
                    wanted.push(...reusableRows(drawnChildRows, nextChildRows, member,
                        drawnRowsSignature(member, childHtml, key), () => groupChildRowFromHtml(member, key, childHtml)));
                }
            }
        }
    } else {
        for (const alert of shown.slice(0, MAX_RENDERED_ALERTS)) {
            const html = alertRowsHtml(alert);
            wanted.push(...reusableRows(drawnRows, nextRows, alert, drawnRowsSignature(alert, html),
                () => alertRowsFromHtml(alert, html)));
        }
    }

    placeRows(dom.alertTbody, wanted);
    drawnRows = nextRows;
    drawnChildRows = nextChildRows;
    updateFilterBanner();
}

function createGroupedAlertRows(alert, count, allAlerts, isNew = false) {
    const fragment = groupHeadRows(createAlertRows(alert, isNew), alert, count);
    const key = groupKeyOf(alert);
    if (count > 1 && expandedGroups.has(key)) {
        for (const member of allAlerts.slice(1)) {
            fragment.append(createGroupChildRows(member, key));
        }
    }
    return fragment;
}

// Marks the rows of a group's head in `fragment` and gives it the expand icon
// and the count.
function groupHeadRows(fragment, alert, count) {
    if (count <= 1) {
        return fragment;
    }
    const key = groupKeyOf(alert);
    const expanded = expandedGroups.has(key);
    for (const row of fragment.children) {
        row.classList.add('grouped');
    }

    const icon = document.createElement('span');
    icon.className = expanded ? 'group-expand-icon expanded' : 'group-expand-icon';
    icon.dataset.groupKey = key;
    icon.textContent = expanded ? '\u25be' : '\u25b8';
    const countBadge = document.createElement('span');
    countBadge.className = 'group-count';
    countBadge.textContent = String(count);
    fragment.firstElementChild.cells[1].prepend(icon, countBadge);
    return fragment;
}

function groupChildRowHtml(alert, groupKey) {
    return `<tr class="${tierClass(alert)} alert-row-1 group-child">` +
        `<td class="time">${escapeHtml(formatTime(alert.timestamp))}</td>` +
        `<td>${typeBadgeHtml(alert)}</td>` +
        `<td class="symbol">${escapeHtml(alert.symbol)}</td>` +
        `<td class="price">${priceCellHtml(alert)}</td>` +
        `<td class="volume">${volumeCellHtml(alert)}</td>` +
        `<td class="float">${isNonEmptyText(alert.float_display) ? escapeHtml(alert.float_display) : '-'}</td>` +
        `<td class="details">${formatAlertDetails(alert)}</td>` +
        `<td>${tierBadgeHtml(alert)}</td>` +
        '</tr>';
}

function groupChildRowFromHtml(alert, groupKey, html) {
    const fragment = rowsFromHtml(html);
    const row = fragment.firstElementChild;
    setRowData(row, alert);
    row.dataset.groupKey = groupKey;
    return fragment;
}

function createGroupChildRows(alert, groupKey) {
    return groupChildRowFromHtml(alert, groupKey, groupChildRowHtml(alert, groupKey));
}

function updateFilterBanner() {
    if (filters.max_float > 0 && !bannerDismissed) {
        let hidden = 0;
        for (const alert of alerts) {
            if (floatAboveLimit(alert)) {
                hidden++;
            }
        }
        dom.filterBannerText.textContent = `Float \u2264${filters.max_float / 1000000}M \u2014 ` +
            `${hidden} alert${hidden === 1 ? '' : 's'} hidden`;
        dom.activeFilterBanner.classList.remove('hidden');
    } else {
        dom.activeFilterBanner.classList.add('hidden');
    }
}

export function handleSortClick(column) {
    chooseSortColumn(column);
    updateSortIndicators();
    renderAlerts();
}

export function updateSortIndicators() {
    for (const head of dom.sortableHeads) {
        head.classList.remove('sorted', 'desc');
        if (head.dataset.sort === sortColumn) {
            head.classList.add('sorted');
            if (sortDirection === 'desc') {
                head.classList.add('desc');
            }
        }
    }
}

export function toggleGrouping() {
    groupingEnabled = dom.groupAlerts.checked;
    renderAlerts();
}

// A click on a group's expand icon.
export function toggleGroupExpanded(key) {
    if (expandedGroups.has(key)) {
        expandedGroups.delete(key);
    } else {
        expandedGroups.add(key);
    }
    renderAlerts();
}
