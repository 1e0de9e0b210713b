// The settings dialog: the form, its save and the record it sends.

import { FILTER_SWITCHES, dom } from './dom.js';
import { isNonEmptyText, isSet } from './format.js';
import { DIALOG_SETTING_KEYS, loadSettings, storeSettings } from './settings_store.js';
import {
    colorSchemes, currentSettings, filterNewsBySymbol, filterPatternsBySymbol, filters, setAudioEnabled,
    setSoundType, setSoundVolume,
} from './state.js';
import { renderAlerts } from './table.js';

const SETTINGS_FALLBACKS = { maxAlerts: 1000, startupAlerts: 50, startupNews: 20, soundVolume: 30 };

function textOrEmpty(value) {
    return isNonEmptyText(value) ? value : '';
}

function textOr(value, fallback) {
    return isNonEmptyText(value) ? value : fallback;
}

function numberOr(value, fallback) {
    return isSet(value) ? value : fallback;
}

export async function openSettings() {
    dom.settingsModal.classList.remove('hidden');
    try {
        populateSettingsForm(await loadSettings());
    } catch (error) {
        console.error('Failed to get settings:', error);
        dom.apiUrl.value = '';
        dom.protocol.value = 'ws';
        dom.quicUrl.value = '';
        dom.minTier.value = 'C';
        dom.maxAlerts.value = String(SETTINGS_FALLBACKS.maxAlerts);
        dom.audioAlerts.checked = true;
    }
}

export function closeSettings() {
    dom.settingsModal.classList.add('hidden');
}

export function toggleSettings() {
    if (dom.settingsModal.classList.contains('hidden')) {
        openSettings();
    } else {
        closeSettings();
    }
}

export function populateSettingsForm(settings) {
    dom.apiUrl.value = textOrEmpty(settings.api_url);
    dom.protocol.value = textOr(settings.protocol, 'ws');
    dom.quicUrl.value = textOrEmpty(settings.quic_url);
    dom.apiKey.value = textOrEmpty(settings.api_key);
    dom.minTier.value = isSet(settings.min_tier) ? String(settings.min_tier) : '';
    dom.maxAlerts.value = isSet(settings.max_alerts) ? String(settings.max_alerts) : '';
    dom.startupAlertsLimit.value = String(numberOr(settings.startup_alerts_limit, SETTINGS_FALLBACKS.startupAlerts));
    dom.startupNewsLimit.value = String(numberOr(settings.startup_news_limit, SETTINGS_FALLBACKS.startupNews));
    dom.audioAlerts.checked = settings.audio_alerts === true;
    dom.alertSound.value = textOr(settings.alert_sound, 'beep');
    const volume = numberOr(settings.sound_volume, SETTINGS_FALLBACKS.soundVolume);
    dom.soundVolume.value = String(volume);
    dom.volumeDisplay.textContent = `${volume}%`;
    dom.floatColorScheme.value = textOr(settings.float_color_scheme, 'green-cyan-red');
    dom.volumeColorScheme.value = textOr(settings.volume_color_scheme, 'orange-magenta');
}

// A number field's text as a whole number, or null when it is empty.
function wholeNumberField(input) {
    const value = Number.parseInt(input.value, 10);
    return Number.isNaN(value) ? null : value;
}

function trimmedOrNull(input) {
    const text = input.value.trim();
    return text === '' ? null : text;
}

function settingsFormRecord() {
    const record = { ...(currentSettings || {}) };
    record.api_url = trimmedOrNull(dom.apiUrl);
    record.protocol = dom.protocol.value;
    record.quic_url = dom.quicUrl.value.trim();
    record.api_key = trimmedOrNull(dom.apiKey);
    record.min_tier = dom.minTier.value;
    record.max_alerts = wholeNumberField(dom.maxAlerts);
    // A stored 0 is shown as 0 and goes back as 0; only an empty field takes the default.
    record.startup_alerts_limit = numberOr(wholeNumberField(dom.startupAlertsLimit), SETTINGS_FALLBACKS.startupAlerts);
    record.startup_news_limit = numberOr(wholeNumberField(dom.startupNewsLimit), SETTINGS_FALLBACKS.startupNews);
    record.audio_alerts = dom.audioAlerts.checked;
    record.alert_sound = dom.alertSound.value;
    record.sound_volume = numberOr(wholeNumberField(dom.soundVolume), SETTINGS_FALLBACKS.soundVolume);
    record.float_color_scheme = dom.floatColorScheme.value;
    record.volume_color_scheme = dom.volumeColorScheme.value;
    for (const { field, key } of FILTER_SWITCHES) {
        record[key] = filters[field];
    }
    record.max_float_filter = filters.max_float;
    record.filter_news_by_symbol = filterNewsBySymbol;
    record.filter_patterns_by_symbol = filterPatternsBySymbol;
    return record;
}

export async function saveSettings(event) {
    if (event) {
        event.preventDefault();
    }
    const record = settingsFormRecord();
    let taken;
    try {
        taken = await storeSettings(record, DIALOG_SETTING_KEYS, { create: true });
    } catch (error) {
        console.error('Failed to save settings:', error);
        window.alert(`Failed to save settings: ${error}`);
        return;
    }
    // A later save that already answered has closed the dialog and applied
    // its own values; this one may bring back none of them.
    if (taken.size === 0) {
        return;
    }
    if (taken.has('audio_alerts')) {
        setAudioEnabled(record.audio_alerts);
    }
    let schemesChanged = false;
    for (const [name, key] of [['float', 'float_color_scheme'], ['volume', 'volume_color_scheme']]) {
        if (taken.has(key)) {
            schemesChanged ||= record[key] !== colorSchemes[name];
            colorSchemes[name] = record[key];
        }
    }
    if (taken.has('alert_sound')) {
        setSoundType(record.alert_sound);
    }
    if (taken.has('sound_volume')) {
        setSoundVolume(record.sound_volume / 100);
    }
    if (schemesChanged) {
        renderAlerts();
    }
    closeSettings();
}
