// The page state that several parts share. What is replaced rather than changed
// in place has a setter: other modules read the live bindings but cannot assign.

export const MAX_RENDERED_ALERTS = 200;
// The live insertion path lets the table body grow to this many rows.
export const MAX_LIVE_TABLE_ROWS = MAX_RENDERED_ALERTS * 3;
const DEFAULT_MAX_ALERTS = 1000;
export const MAX_PATTERN_ALERTS = 100;
export const MAX_NEWS_ARTICLES = 200;
export const NEWS_CONTEXT_MAX_AGE_MS = 60 * 60 * 1000;
export const NEW_ROW_FLASH_MS = 1000;
export let alerts = [];
export let currentSettings = null;
export let audioEnabled = true;
export const filters = {
    hod_break: true,
    lod_break: true,
    volume_acceleration: true,
    top_reversal: true,
    bottom_reversal: true,
    squeeze: true,
    micro_squeeze: true,
    fade_entry: true,
    hod_reversal: true,
    lod_bounce: true,
    open_momentum: true,
    tier_a: true,
    tier_b: true,
    tier_c: true,
    max_float: 0,
};
export const colorSchemes = { float: 'green-cyan-red', volume: 'orange-magenta' };
export const symbolCounts = new Map();
export const selectedSymbols = new Set();
export const mutedSymbols = new Set();
export let isPaused = false;
export let pausedAlerts = [];
export let soundType = 'beep';
export let soundVolume = 0.3;
export let patternAlerts = [];
export let newsArticles = [];
export let symbolNewsArticles = [];
export let isLoadingSymbolNews = false;
export let filterNewsBySymbol = true;
export let filterPatternsBySymbol = true;
// The symbol the dossier shows, or null while it is closed.
export let dossierSymbol = null;

export function setAlerts(list) { alerts = list; }
export function setCurrentSettings(settings) { currentSettings = settings; }
export function setAudioEnabled(on) { audioEnabled = on; }
export function setPaused(on) { isPaused = on; }
export function setPausedAlerts(list) { pausedAlerts = list; }
export function setSoundType(type) { soundType = type; }
export function setSoundVolume(volume) { soundVolume = volume; }
export function setPatternAlerts(list) { patternAlerts = list; }
export function setNewsArticles(list) { newsArticles = list; }
export function setSymbolNewsArticles(list) { symbolNewsArticles = list; }
export function setLoadingSymbolNews(on) { isLoadingSymbolNews = on; }
export function setFilterNewsBySymbol(on) { filterNewsBySymbol = on; }
export function setFilterPatternsBySymbol(on) { filterPatternsBySymbol = on; }
export function setDossierSymbol(symbol) { dossierSymbol = symbol; }

export function alertListCap() {
    const cap = currentSettings ? Math.floor(Number(currentSettings.max_alerts)) : 0;
    return cap > 0 ? cap : DEFAULT_MAX_ALERTS;
}
