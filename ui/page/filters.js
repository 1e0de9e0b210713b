// The sidebar's kind, tier and float filters and their save into the settings.

import { FILTER_SWITCHES, dom } from './dom.js';
import { FILTER_SETTING_KEYS, storeSettings } from './settings_store.js';
import { colorSchemes, currentSettings, filterNewsBySymbol, filterPatternsBySymbol, filters } from './state.js';
import { renderAlerts, setBannerDismissed } from './table.js';

function setAllFilterSwitches(on) {
    for (const { field, input } of FILTER_SWITCHES) {
        filters[field] = on;
        input.checked = on;
    }
    filters.max_float = 0;
    dom.filterFloatOff.checked = true;
    renderAlerts();
    saveFilterSettings();
}

// A kind or tier checkbox changed.
export function setFilterSwitch(field, on) {
    filters[field] = on;
    renderAlerts();
    saveFilterSettings();
}

// A float radio was chosen: its value as a whole share count.
export function chooseFloatLimit(value) {
    filters.max_float = parseInt(value, 10) || 0;
    setBannerDismissed(false);
    renderAlerts();
    saveFilterSettings();
}

// The float banner's Clear button.
export function clearFloatLimit() {
    filters.max_float = 0;
    setBannerDismissed(false);
    dom.filterFloatOff.checked = true;
    renderAlerts();
    saveFilterSettings();
}

// The float banner's dismiss button: no redraw and no save.
export function dismissFloatBanner() {
    setBannerDismissed(true);
    dom.activeFilterBanner.classList.add('hidden');
}

export function selectAllFilters() {
    setAllFilterSwitches(true);
}

export function clearAllFilters() {
    setAllFilterSwitches(false);
}

export function saveFilterSettings() {
    if (currentSettings === null) {
        return;
    }
    const settings = { ...currentSettings };
    for (const { field, key } of FILTER_SWITCHES) {
        settings[key] = filters[field];
    }
    settings.max_float_filter = filters.max_float;
    settings.float_color_scheme = colorSchemes.float;
    settings.volume_color_scheme = colorSchemes.volume;
    settings.filter_news_by_symbol = filterNewsBySymbol;
    settings.filter_patterns_by_symbol = filterPatternsBySymbol;

    storeSettings(settings, FILTER_SETTING_KEYS).catch((error) => {
        console.error('Failed to save filter settings:', error);
    });
}
