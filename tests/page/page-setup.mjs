// Start-up fixtures of the pane, settings and dossier tests: the shared ones of
// page-fixtures.mjs with a stored key, tier B, a 2,000-alert cap and a base path
// in the server address, and an open() without a fake clock unless one is given.

import {
    FRAMES, STARTED, fullAlertRow, settingsRecord as sharedSettings, startupReplies as sharedReplies,
} from './page-fixtures.mjs';

export function settingsRecord(overrides = {}) {
    return sharedSettings({
        api_key: 'secret-key-1', min_tier: 'B', max_alerts: 2000, api_url: 'http://127.0.0.1:9/base', ...overrides,
    });
}

export function startupReplies({ settings = settingsRecord(), news = [], alerts = [] } = {}) {
    return sharedReplies({ alerts, settings, recentNews: news,
        overrides: { get_connection_status: { value: { connected: false, protocol: 'WebSocket' } } } });
}

// Opens the page and waits for the last start-up step (the tip is shown).
export async function openStarted(h, { replies = {}, clock, ...fixtures } = {}) {
    const setup = { replies: { ...startupReplies(fixtures), ...replies } };
    if (clock) {
        setup.clock = clock;
    }
    await h.open(setup);
    await h.waitFor(STARTED, { message: 'the page start-up' });
}

// Waits for the next animation frames, so that scheduled renders have run.
export const NEXT_FRAMES = FRAMES;

export const alertRow = fullAlertRow;
