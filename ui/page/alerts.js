// Changes to the alert list: live alerts, pausing and resuming, and clearing.

import { invoke } from './bridge.js';
import { countAlert, renderSymbolList, setSymbolSearchQuery, updateStats, updateSymbolCounts } from './counts.js';
import { countEvent } from './diagnostics.js';
import { dom } from './dom.js';
import { applyCachedNewsContext, renderNewsList } from './news.js';
import { renderPatternList } from './patterns.js';
import { scheduleRender } from './scheduler.js';
import { dropSymbolSelection } from './selection.js';
import { alertListCap, alerts, isPaused, pausedAlerts, setAlerts, setPaused, setPausedAlerts } from './state.js';
import { groupingEnabled, queueLiveAlert, renderAlerts } from './table.js';

export function addAlert(alert) {
    countEvent();
    applyCachedNewsContext(alert);

    const cap = alertListCap();
    if (isPaused) {
        // A resume keeps at most the cap, so holding more would only cost memory.
        pausedAlerts.unshift(alert);
        if (pausedAlerts.length > cap) {
            pausedAlerts.length = cap;
        }
        updatePauseButton();
        return;
    }

    alerts.unshift(alert);
    countAlert(alert, 1);
    while (alerts.length > cap) {
        countAlert(alerts.pop(), -1);
    }
    scheduleRender('counts');

    if (groupingEnabled) {
        scheduleRender('alerts');
        return;
    }
    queueLiveAlert(alert);
}

export function togglePause() {
    setPaused(!isPaused);
    if (!isPaused && pausedAlerts.length > 0) {
        setAlerts(pausedAlerts.concat(alerts));
        const cap = alertListCap();
        if (alerts.length > cap) {
            alerts.length = cap;
        }
        setPausedAlerts([]);
        refreshAlertViews();
    }
    updatePauseButton();
}

// Recounts and redraws everything drawn from the alert list, after it was
// replaced as a whole.
export function refreshAlertViews() {
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
}

export function updatePauseButton() {
    if (isPaused) {
        dom.pauseBtn.textContent = `Resume (${pausedAlerts.length})`;
        dom.pauseBtn.classList.add('paused');
    } else {
        dom.pauseBtn.textContent = 'Pause';
        dom.pauseBtn.classList.remove('paused');
    }
}

export async function clearAlerts() {
    // Alerts that arrive while the command is on its way are newer than the
    // clear and stay.
    const cleared = new Set(alerts);
    for (const alert of pausedAlerts) {
        cleared.add(alert);
    }
    try {
        await invoke('clear_alerts');
    } catch (error) {
        console.error('Failed to clear alerts:', error);
        return;
    }

    const keep = (alert) => !cleared.has(alert);
    setAlerts(pausedAlerts.filter(keep).concat(alerts.filter(keep)));
    setPausedAlerts([]);
    setPaused(false);
    updatePauseButton();
    updateSymbolCounts();
    dropSymbolSelection();
    setSymbolSearchQuery('');
    dom.symbolSearchInput.value = '';
    updateStats();
    renderSymbolList();
    renderAlerts();
    renderNewsList();
    renderPatternList();
}
