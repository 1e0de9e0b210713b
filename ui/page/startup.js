// Start-up: event listeners, the start-up commands, the controls and the tip.

import { addAlert, refreshAlertViews } from './alerts.js';
import { invoke, listen } from './bridge.js';
import { handleShortcut, wireControls } from './controls.js';
import { _startDiagnostics } from './diagnostics.js';
import { FILTER_SWITCHES, dom } from './dom.js';
import { isNonEmptyText } from './format.js';
import { setConnectionStatus } from './header.js';
import { addNewsArticle, handleNewsContext, renderNewsList, setNewsConnectionStatus } from './news.js';
import { addPatternAlert, setPatternConnectionStatus } from './patterns.js';
import { setupResizeHandles } from './resize.js';
import { playAlertSound } from './sounds.js';
import {
    alerts, colorSchemes, filterNewsBySymbol, filterPatternsBySymbol, filters, newsArticles, setAlerts,
    setAudioEnabled, setCurrentSettings, setFilterNewsBySymbol, setFilterPatternsBySymbol, setNewsArticles,
    setSoundType, setSoundVolume,
} from './state.js';
import { renderAlerts } from './table.js';

// Start-up tip.
const STARTUP_TIP_MS = 8000;
const STARTUP_TIP_FADE_MS = 300;

let startupTipTimer = null;

function showStartupTip() {
    const tip = dom.startupTip;
    if (!tip) {
        return;
    }
    tip.style.display = 'flex';
    startupTipTimer = setTimeout(dismissStartupTip, STARTUP_TIP_MS);
    // The close button lies inside the tip, so this one handler serves both.
    tip.addEventListener('click', () => {
        clearTimeout(startupTipTimer);
        startupTipTimer = null;
        dismissStartupTip();
    });
}

function dismissStartupTip() {
    const tip = dom.startupTip;
    if (!tip || tip.classList.contains('hiding')) {
        return;
    }
    tip.classList.add('hiding');
    setTimeout(() => {
        tip.style.display = 'none';
    }, STARTUP_TIP_FADE_MS);
}

// Registered in this order, each registration awaited before the next.
const EVENT_HANDLERS = [
    ['new-alert', (payload) => addAlert(payload)],
    ['connection-status', (payload) => setConnectionStatus(payload)],
    ['audio-alert', () => playAlertSound()],
    ['new-pattern', (payload) => addPatternAlert(payload)],
    ['pattern-connection-status', (payload) => setPatternConnectionStatus(payload)],
    ['new-news', (payload) => addNewsArticle(payload)],
    ['news-connection-status', (payload) => setNewsConnectionStatus(payload)],
    ['news-context', (payload) => handleNewsContext(payload)],
];

// The time stamp is compared as received, so the same moment written another
// way counts as another alert.
function alertKey(alert) {
    return `${alert.symbol}-${alert.timestamp}-${alert.alert_type_code}`;
}

function articleKey(article) {
    return isNonEmptyText(article.article_id) ? article.article_id : article.headline;
}

// Runs one start-up command; a failure, or a reply the page cannot use, is
// logged and start-up goes on.
async function startupStep(command, failText, apply) {
    try {
        apply(await invoke(command));
    } catch (error) {
        console.error(failText, error);
    }
}

function requireList(reply) {
    if (!Array.isArray(reply)) {
        throw new Error('reply is not a list');
    }
    return reply;
}

function applyInitialAlerts(reply) {
    const stored = requireList(reply);
    // The native side stores an alert before it announces it, so a live alert
    // is normally in the reply too; one that is not is newer and stays.
    const storedKeys = new Set(stored.map(alertKey));
    setAlerts(alerts.filter((alert) => !storedKeys.has(alertKey(alert))).concat(stored));
    refreshAlertViews();
}

function applyLoadedSettings(settings) {
    if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) {
        throw new Error('reply is not a settings record');
    }
    setCurrentSettings(settings);
    console.log('Loaded settings:', settings.websocket_url, settings.api_url);

    setAudioEnabled(settings.audio_alerts);
    for (const { field, key, input } of FILTER_SWITCHES) {
        filters[field] = settings[key] !== false;
        input.checked = filters[field];
    }
    filters.max_float = Number(settings.max_float_filter) || 0;
    const radio = dom.floatRadios.find((r) => parseInt(r.value, 10) === filters.max_float);
    if (radio) {
        radio.checked = true;
    }
    colorSchemes.float = settings.float_color_scheme ?? 'green-cyan-red';
    colorSchemes.volume = settings.volume_color_scheme ?? 'orange-magenta';
    setSoundType(settings.alert_sound ?? 'beep');
    setSoundVolume((settings.sound_volume ?? 30) / 100);
    setFilterNewsBySymbol(settings.filter_news_by_symbol !== false);
    dom.filterNewsBySymbol.checked = filterNewsBySymbol;
    setFilterPatternsBySymbol(settings.filter_patterns_by_symbol !== false);
    dom.filterPatternsBySymbol.checked = filterPatternsBySymbol;
    renderAlerts();
}

// Puts the server's history in front of what the page holds, leaving out what
// it already has.
function mergeRecent(reply, held, key, store, redraw, what) {
    const recent = requireList(reply);
    if (recent.length === 0) {
        return;
    }
    const heldKeys = new Set(held.map(key));
    const taken = recent.filter((item) => !heldKeys.has(key(item)));
    if (taken.length > 0) {
        store(taken.concat(held));
        redraw();
    }
    console.log(`Loaded ${recent.length} historical ${what} from API (${taken.length} new after dedup)`);
}

function applyRecentAlerts(reply) {
    mergeRecent(reply, alerts, alertKey, setAlerts, refreshAlertViews, 'alerts');
}

function applyRecentNews(reply) {
    mergeRecent(reply, newsArticles, articleKey, setNewsArticles, renderNewsList, 'news');
}

export async function init() {
    _startDiagnostics();
    console.log('[DIAG] Diagnostics started');

    for (const [event, handler] of EVENT_HANDLERS) {
        try {
            await listen(event, handler);
        } catch (error) {
            console.error(`Failed to listen for ${event}:`, error);
            return;
        }
    }

    await startupStep('get_alerts', 'Failed to get initial alerts:', applyInitialAlerts);
    await startupStep('get_connection_status', 'Failed to get connection status:', setConnectionStatus);
    await startupStep('get_pattern_connection_status', 'Failed to get pattern connection status:',
        setPatternConnectionStatus);
    await startupStep('get_news_connection_status', 'Failed to get news connection status:',
        setNewsConnectionStatus);
    await startupStep('get_settings', 'Failed to get settings:', applyLoadedSettings);
    await startupStep('fetch_recent_alerts', 'Failed to fetch historical alerts:', applyRecentAlerts);
    await startupStep('fetch_recent_news', 'Failed to fetch historical news:', applyRecentNews);

    wireControls();
    document.addEventListener('keydown', handleShortcut);
    setupResizeHandles();
    showStartupTip();
}
