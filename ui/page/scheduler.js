// The render scheduler: marked sections are drawn once each, in a fixed order, in
// the next animation frame; main.js hands in each section's drawing function.

import { dom } from './dom.js';
import { alerts } from './state.js';

const SLOW_RENDER_MS = 50;
// "counts" draws only what changed since the last frame, "live" the rows of
// alerts that came since; the others redraw their section whole.
const SECTION_ORDER = ['symbols', 'counts', 'stats', 'alerts', 'live', 'news', 'patterns'];
const _renderDirty = Object.fromEntries(SECTION_ORDER.map((section) => [section, false]));
let _renderRafId = null;
let sectionDrawers = {};

// `drawers` maps each section name to the function that draws it. They come in
// from outside so that the scheduler imports none of the modules that schedule.
export function setSectionDrawers(drawers) {
    sectionDrawers = { ...drawers };
}

export function scheduleRender(...sections) {
    for (const section of sections) {
        if (Object.prototype.hasOwnProperty.call(_renderDirty, section)) {
            _renderDirty[section] = true;
        }
    }
    if (_renderRafId !== null) {
        return;
    }
    _renderRafId = requestAnimationFrame(_flushRenders);
}

function _flushRenders() {
    _renderRafId = null;
    const flushStart = performance.now();
    const drawn = [];

    for (const section of SECTION_ORDER) {
        if (!_renderDirty[section]) {
            continue;
        }
        _renderDirty[section] = false;
        const start = performance.now();
        sectionDrawers[section]();
        const took = performance.now() - start;
        if (section === 'alerts' && took > SLOW_RENDER_MS) {
            console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (${alerts.length} alerts, ` +
                `${dom.alertTbody.rows.length} DOM rows)`);
        }
        drawn.push(section);
    }

    const total = performance.now() - flushStart;
    if (total > SLOW_RENDER_MS) {
        console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms [${drawn.join(',')}]`);
    }
}
