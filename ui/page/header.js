// The header's connection badge, Reconnect and Always on Top.

import { invoke } from './bridge.js';
import { dom } from './dom.js';
import { isNonEmptyText } from './format.js';

function showReconnecting() {
    dom.connectionStatus.textContent = 'Reconnecting...';
    dom.connectionStatus.className = 'status reconnecting';
}

function showDisconnected() {
    dom.connectionStatus.textContent = 'Disconnected';
    dom.connectionStatus.className = 'status disconnected';
}

export async function reconnectAlerts() {
    console.log('Manual reconnect requested');
    showReconnecting();
    try {
        await invoke('reconnect');
    } catch (error) {
        console.error('Reconnect failed:', error);
        showDisconnected();
    }
}

export async function toggleAlwaysOnTop() {
    try {
        await invoke('set_always_on_top', { enabled: dom.alwaysOnTop.checked });
    } catch (error) {
        console.error('Failed to set always-on-top:', error);
    }
}

export function setConnectionStatus(status) {
    const isRecord = status !== null && typeof status === 'object';
    const connected = isRecord ? status.connected === true : status === true;
    const protocol = isRecord && isNonEmptyText(status.protocol) ? status.protocol : '';
    console.log('Alerts connection status:', connected ? 'Connected' : 'Disconnected', protocol);

    if (!connected) {
        showDisconnected();
        return;
    }
    const badge = dom.connectionStatus;
    badge.replaceChildren();
    if (protocol) {
        const label = document.createElement('span');
        label.className = 'status-protocol';
        label.textContent = protocol;
        badge.append(label);
    }
    badge.append('Connected');
    badge.className = 'status connected';
}
