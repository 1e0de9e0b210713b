// The page's copy of the settings: saves that take only the keys they own, and
// reads that keep the keys of saves still on their way.

import { invoke } from './bridge.js';
import { FILTER_SWITCHES } from './dom.js';
import { currentSettings, setCurrentSettings } from './state.js';

// The dialog, the filters and a pane resize each send the whole settings
// record but own only some of its keys, and their replies may come back in any
// order. A reply therefore takes into the settings copy only the keys its save
// owns that no later save has set: each key remembers the serial of the save
// its value came from.
let settingsSaveSerial = 0;
const settingsKeySerials = new Map();
// Serial -> the keys of each save not yet answered.
const settingsSavesInFlight = new Map();

// The filter state a filter save takes into the copy on success. It sends the
// colour schemes too, but only as the page last applied them: while a form
// save with new ones is on its way they are stale, and must not outrank it.
export const FILTER_SETTING_KEYS = [
    ...FILTER_SWITCHES.map(({ key }) => key), 'max_float_filter', 'filter_news_by_symbol', 'filter_patterns_by_symbol',
];

// What a save of the form owns: its own fields and the filter state.
export const DIALOG_SETTING_KEYS = [
    'api_url', 'protocol', 'quic_url', 'api_key', 'min_tier', 'max_alerts', 'startup_alerts_limit',
    'startup_news_limit', 'audio_alerts', 'alert_sound', 'sound_volume', 'float_color_scheme',
    'volume_color_scheme', ...FILTER_SETTING_KEYS,
];

export const PANE_SETTING_KEYS = ['bottom_panes_height', 'pattern_pane_ratio'];

// Sends the whole `record`; once it is stored, takes those of `keys` that no
// later save has set into the settings copy (making one first when
// `create` and there is none) and resolves with the keys it took.
export async function storeSettings(record, keys, { create = false } = {}) {
    const serial = ++settingsSaveSerial;
    settingsSavesInFlight.set(serial, keys);
    try {
        await invoke('update_settings', { settings: record });
    } finally {
        settingsSavesInFlight.delete(serial);
    }
    const taken = new Set(keys.filter((key) => (settingsKeySerials.get(key) ?? 0) < serial));
    if (currentSettings === null && !create) {
        return taken;
    }
    const updated = { ...(currentSettings || {}) };
    for (const key of taken) {
        updated[key] = record[key];
        settingsKeySerials.set(key, serial);
    }
    setCurrentSettings(updated);
    return taken;
}

// Reads the record from the native side into the settings copy. A save that
// was on its way when the read went out, or went out after it, may or may not
// be in the answer, so the keys such saves set keep the copy's value.
export async function loadSettings() {
    const readSerial = settingsSaveSerial;
    const unsettled = new Set([...settingsSavesInFlight.values()].flat());
    const settings = await invoke('get_settings');
    if (currentSettings !== null && settings !== null && typeof settings === 'object') {
        for (const [serial, keys] of settingsSavesInFlight) {
            if (serial > readSerial) {
                keys.forEach((key) => unsettled.add(key));
            }
        }
        for (const [key, serial] of settingsKeySerials) {
            if (serial > readSerial) {
                unsettled.add(key);
            }
        }
        for (const key of unsettled) {
            if (Object.hasOwn(currentSettings, key)) {
                settings[key] = currentSettings[key];
            }
        }
    }
    setCurrentSettings(settings);
    return settings;
}
