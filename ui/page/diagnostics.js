// The page's console diagnostics: the event rate and the blocked-thread
// heartbeat.

import { dom } from './dom.js';
import { alerts } from './state.js';

const DIAG_REPORT_MS = 10000;
const DIAG_HEARTBEAT_MS = 200;
const DIAG_BLOCKED_MS = 500;
let _diagEventCount = 0;
let _diagLastReport = performance.now();
let _diagLastHeartbeat = performance.now();
let _diagHeartbeatId = null;
let _diagReportId = null;

// Counts one event (an alert, pattern, article or news context) for the rate line.
export function countEvent() {
    _diagEventCount++;
}

export function _startDiagnostics() {
    if (_diagHeartbeatId !== null) {
        return;
    }
    _diagReportId = setInterval(() => {
        const now = performance.now();
        if (_diagEventCount > 0) {
            const seconds = (now - _diagLastReport) / 1000;
            const rate = seconds > 0 ? _diagEventCount / seconds : 0;
            console.log(`[DIAG] ${_diagEventCount} events in ${seconds.toFixed(1)}s (${rate.toFixed(1)}/s) | ` +
                `alerts: ${alerts.length} | DOM rows: ${dom.alertTbody.rows.length}`);
        }
        _diagEventCount = 0;
        _diagLastReport = now;
    }, DIAG_REPORT_MS);
    _diagHeartbeatId = setInterval(() => {
        const now = performance.now();
        const gap = now - _diagLastHeartbeat;
        if (gap > DIAG_BLOCKED_MS) {
            console.warn(`[DIAG] Main thread blocked for ${Math.round(gap)}ms`);
        }
        _diagLastHeartbeat = now;
    }, DIAG_HEARTBEAT_MS);
}
