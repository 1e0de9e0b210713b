// Resizing of the bottom panes, and the save of their sizes into the settings.

import { dom } from './dom.js';
import { PANE_SETTING_KEYS, storeSettings } from './settings_store.js';
import { currentSettings } from './state.js';

// Pane resizing: null, or the drag under way.
export let resizeDrag = null;
const PANE_MIN_HEIGHT = 100;
const PANE_MAX_HEIGHT = 600;
const PANE_MIN_WIDTH = 100;
const PANE_HANDLE_WIDTH = 4;

function paneWidths() {
    const total = dom.bottomPanes.getBoundingClientRect().width;
    const news = dom.newsPane.getBoundingClientRect().width;
    return { total, news };
}

function setNewsPaneWidth(width) {
    dom.newsPane.style.flex = '0 0 auto';
    dom.newsPane.style.width = `${width}px`;
}

function startPaneDrag(event, kind, handle, cursor) {
    event.preventDefault();
    resizeDrag = kind === 'height'
        ? { kind, startPos: event.clientY, startSize: dom.bottomPanes.getBoundingClientRect().height, handle }
        : { kind, startPos: event.clientX, startSize: dom.newsPane.getBoundingClientRect().width, handle };
    handle.classList.add('dragging');
    document.body.style.cursor = cursor;
    document.body.style.userSelect = 'none';
}

function movePaneDrag(event) {
    if (!resizeDrag) {
        return;
    }
    if (resizeDrag.kind === 'height') {
        const height = resizeDrag.startSize + (resizeDrag.startPos - event.clientY);
        dom.bottomPanes.style.height = `${Math.min(PANE_MAX_HEIGHT, Math.max(PANE_MIN_HEIGHT, height))}px`;
        return;
    }
    const news = Math.max(PANE_MIN_WIDTH, resizeDrag.startSize - (event.clientX - resizeDrag.startPos));
    const pattern = dom.bottomPanes.getBoundingClientRect().width - news - PANE_HANDLE_WIDTH;
    if (pattern >= PANE_MIN_WIDTH) {
        setNewsPaneWidth(news);
    }
}

async function endPaneDrag() {
    if (!resizeDrag) {
        return;
    }
    resizeDrag = null;
    dom.resizeHandleH.classList.remove('dragging');
    dom.resizeHandleV.classList.remove('dragging');
    document.body.style.cursor = '';
    document.body.style.userSelect = '';

    const height = Math.round(dom.bottomPanes.getBoundingClientRect().height);
    const { total, news } = paneWidths();
    const ratio = (total - news - PANE_HANDLE_WIDTH) / (total - PANE_HANDLE_WIDTH);
    const settings = { ...(currentSettings || {}), bottom_panes_height: height, pattern_pane_ratio: ratio };
    try {
        await storeSettings(settings, PANE_SETTING_KEYS);
    } catch (error) {
        console.error('Failed to save resize settings:', error);
    }
}

export function setupResizeHandles() {
    dom.resizeHandleH.addEventListener('mousedown', (event) => {
        startPaneDrag(event, 'height', dom.resizeHandleH, 'ns-resize');
    });
    dom.resizeHandleV.addEventListener('mousedown', (event) => {
        startPaneDrag(event, 'width', dom.resizeHandleV, 'ew-resize');
    });
    document.addEventListener('mousemove', movePaneDrag);
    document.addEventListener('mouseup', endPaneDrag);

    if (!currentSettings) {
        return;
    }
    if (currentSettings.bottom_panes_height) {
        dom.bottomPanes.style.height = `${currentSettings.bottom_panes_height}px`;
    }
    if (currentSettings.pattern_pane_ratio) {
        const total = dom.bottomPanes.getBoundingClientRect().width;
        const pattern = (total - PANE_HANDLE_WIDTH) * currentSettings.pattern_pane_ratio;
        setNewsPaneWidth(total - pattern - PANE_HANDLE_WIDTH);
    }
}
