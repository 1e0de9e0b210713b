// vornhale Monitor page script: the entry module that the page loads. The
// page's parts live in page/, one concern each; this module joins the render
// scheduler to the sections it draws, wires the dossier and starts the page.

import { drawCountChanges, renderSymbolList, updateStats, updateSymbolCounts } from './page/counts.js';
import { setupDossierControls } from './page/dossier.js';
import { renderNewsList } from './page/news.js';
import { renderPatternList } from './page/patterns.js';
import { setSectionDrawers } from './page/scheduler.js';
import { init } from './page/startup.js';
import { drawLiveRows, renderAlerts } from './page/table.js';

// The page imports nothing from here; the page tests, which run in the same
// engine, reach every module's helpers and live state through these.
export * from './page/alerts.js';
export * from './page/article.js';
export * from './page/bridge.js';
export * from './page/chart.js';
export * from './page/contextmenu.js';
export * from './page/controls.js';
export * from './page/counts.js';
export * from './page/diagnostics.js';
export * from './page/dom.js';
export * from './page/dossier.js';
export * from './page/filters.js';
export * from './page/format.js';
export * from './page/header.js';
export * from './page/news.js';
export * from './page/patterns.js';
export * from './page/resize.js';
export * from './page/rows.js';
export * from './page/sanitize.js';
export * from './page/scheduler.js';
export * from './page/selection.js';
export * from './page/settings.js';
export * from './page/settings_store.js';
export * from './page/sounds.js';
export * from './page/startup.js';
export * from './page/state.js';
export * from './page/table.js';
export * from './page/view.js';

setSectionDrawers({
    symbols: () => {
        updateSymbolCounts();
        renderSymbolList();
    },
    counts: drawCountChanges,
    stats: updateStats,
    alerts: renderAlerts,
    live: drawLiveRows,
    news: () => renderNewsList(true),
    patterns: () => renderPatternList(true),
});
setupDossierControls();
init();
