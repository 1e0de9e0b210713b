// The dossier's candle chart with its refresh, and the hover preview chart.

import { invoke } from './bridge.js';
import { dom, rowsFromHtml } from './dom.js';
import { escapeHtml, isNonEmptyText, isSet, timeMs } from './format.js';
import { dossierSymbol } from './state.js';

const CHART_REFRESH_MS = 5000;
const CHART_PREVIEW_DELAY_MS = 500;
const CHART_BAR_LIMIT = 1000;
const PREVIEW_BAR_LIMIT = 120;
const PREVIEW_WIDTH = 300;
const PREVIEW_HEIGHT = 180;
const PREVIEW_CHART_HEIGHT = 155;
const PREVIEW_GAP = 8;
const PREVIEW_POINTER_GAP = 16;
const PREVIEW_LIFT = 40;
const CHART_UP_COLOR = '#26a69a';
const CHART_DOWN_COLOR = '#ef5350';
const CHART_ALERT_COLOR = '#ff9800';
const CANDLE_COLORS = {
    upColor: CHART_UP_COLOR,
    borderUpColor: CHART_UP_COLOR,
    wickUpColor: CHART_UP_COLOR,
    downColor: CHART_DOWN_COLOR,
    borderDownColor: CHART_DOWN_COLOR,
    wickDownColor: CHART_DOWN_COLOR,
};

export let chartTimeframe = '5s';
export let chartAlertTimestamp = null;
export let chartAlertPrice = null;
export let chartInstance = null;
export let candleSeries = null;
export let volumeSeries = null;
export let chartRefreshInterval = null;
export let chartPreviewInstance = null;
export let chartPreviewHoverTimer = null;

// A first load or a close outdates every chart load before it, so a slow
// reply never paints over the symbol now shown; likewise for previews.
let chartLoadRequest = 0;
let chartPreviewRequest = 0;

// Where the pointer was last seen over the table, in window coordinates.
let previewPointerX = 0;
let previewPointerY = 0;

// The alert the chart marks: its time stamp and price, or nulls.
export function setChartAlert(timestamp, price) {
    chartAlertTimestamp = timestamp;
    chartAlertPrice = price;
}

export function setChartTimeframe(timeframe) {
    chartTimeframe = timeframe;
}

// The dossier closed: loads on their way are dropped and the chart goes.
export function closeChart() {
    chartLoadRequest++;
    destroyChart();
}

export function notePreviewPointer(x, y) {
    previewPointerX = x;
    previewPointerY = y;
}

// The preview of a hovered row opens after a pause; a new hover restarts it.
export function schedulePreview(row, symbol) {
    if (chartPreviewHoverTimer !== null) {
        clearTimeout(chartPreviewHoverTimer);
    }
    chartPreviewHoverTimer = setTimeout(() => showChartPreview(row, symbol), CHART_PREVIEW_DELAY_MS);
}

// The chart library formats its axis with the browser's language tag; a
// desktop running under the C locale reports one that Intl refuses, and the
// chart would then fail to paint at all.
function chartLocale() {
    const tag = navigator.language;
    try {
        return Intl.DateTimeFormat.supportedLocalesOf([tag]).length > 0 ? tag : 'en-US';
    } catch (error) {
        return 'en-US';
    }
}

export function createChart() {
    destroyChart();
    const { createChart: makeChart, CrosshairMode } = window.LightweightCharts;
    chartInstance = makeChart(dom.dossierChart, {
        autoSize: true,
        localization: { locale: chartLocale() },
        layout: {
            background: { color: '#131722' },
            textColor: '#9B9EA3',
            attributionLogo: false,
        },
        grid: {
            vertLines: { color: '#1E222D' },
            horzLines: { color: '#1E222D' },
        },
        crosshair: { mode: CrosshairMode.Normal },
        rightPriceScale: { borderColor: '#2B2B43' },
        timeScale: {
            borderColor: '#2B2B43',
            timeVisible: chartTimeframe !== 'D',
            secondsVisible: chartTimeframe === '5s',
        },
    });
    candleSeries = chartInstance.addCandlestickSeries({ ...CANDLE_COLORS });
    volumeSeries = chartInstance.addHistogramSeries({
        color: CHART_UP_COLOR,
        priceFormat: { type: 'volume' },
        priceScaleId: '',
    });
    chartInstance.priceScale('').applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } });
}

function stopChartRefresh() {
    if (chartRefreshInterval !== null) {
        clearInterval(chartRefreshInterval);
        chartRefreshInterval = null;
    }
}

export function destroyChart() {
    stopChartRefresh();
    if (chartInstance) {
        chartInstance.remove();
        chartInstance = null;
        candleSeries = null;
        volumeSeries = null;
    }
}

// The chart's axis reads times as UTC; shifting by the local offset makes it
// show local wall-clock time.
function localOffsetSeconds() {
    return -new Date().getTimezoneOffset() * 60;
}

function chartSeconds(text, offset) {
    return Math.floor(timeMs(text) / 1000) + offset;
}

function candlesOf(bars, offset) {
    return bars.slice().reverse().map((bar) => ({
        time: chartSeconds(bar.ts, offset),
        open: bar.open,
        high: bar.high,
        low: bar.low,
        close: bar.close,
    }));
}

function markAlertCandle(candles, offset) {
    if (!isSet(chartAlertTimestamp) || candles.length === 0) {
        return;
    }
    const target = chartSeconds(chartAlertTimestamp, offset);
    let nearest = candles[0];
    for (const candle of candles) {
        if (Math.abs(candle.time - target) < Math.abs(nearest.time - target)) {
            nearest = candle;
        }
    }
    candleSeries.setMarkers([{
        time: nearest.time,
        position: 'aboveBar',
        color: CHART_ALERT_COLOR,
        shape: 'arrowDown',
        text: 'ALERT',
    }]);
}

export async function loadChart(symbol, refresh = false) {
    if (!isNonEmptyText(symbol)) {
        return;
    }
    const request = refresh ? chartLoadRequest : ++chartLoadRequest;
    if (!refresh) {
        dom.dossierChartStatus.textContent = 'Loading...';
    }
    try {
        const bars = await invoke('fetch_candles', { symbol, timeframe: chartTimeframe, limit: CHART_BAR_LIMIT });
        if (request !== chartLoadRequest || (refresh && !chartInstance)) {
            return;
        }
        if (!Array.isArray(bars) || bars.length === 0) {
            if (!refresh) {
                dom.dossierChartStatus.textContent = 'No bar data available';
                createChart();
            }
            return;
        }
        let range = null;
        if (refresh) {
            try {
                range = chartInstance.timeScale().getVisibleLogicalRange();
            } catch (error) {
                range = null;
            }
        } else {
            createChart();
        }
        const offset = localOffsetSeconds();
        const candles = candlesOf(bars, offset);
        const volumes = bars.slice().reverse().map((bar, i) => ({
            time: candles[i].time,
            value: bar.volume,
            color: bar.close >= bar.open ? 'rgba(38, 166, 154, 0.4)' : 'rgba(239, 83, 80, 0.4)',
        }));
        candleSeries.setData(candles);
        volumeSeries.setData(volumes);
        if (refresh) {
            if (range) {
                chartInstance.timeScale().setVisibleLogicalRange(range);
            }
        } else {
            chartInstance.timeScale().fitContent();
        }
        markAlertCandle(candles, offset);
        if (!refresh && isSet(chartAlertPrice) && chartAlertPrice !== 0) {
            candleSeries.createPriceLine({
                price: chartAlertPrice,
                color: CHART_ALERT_COLOR,
                lineWidth: 1,
                lineStyle: window.LightweightCharts.LineStyle.Dashed,
                axisLabelVisible: true,
                title: 'Alert',
            });
        }
        dom.dossierChartStatus.textContent = `${bars.length} bars \u00b7 ${chartTimeframe}`;
        if (!refresh) {
            stopChartRefresh();
            chartRefreshInterval = setInterval(() => {
                if (dossierSymbol !== null) {
                    loadChart(dossierSymbol, true);
                }
            }, CHART_REFRESH_MS);
        }
    } catch (error) {
        if (refresh || request !== chartLoadRequest) {
            return;
        }
        console.error('Failed to load chart:', error);
        dom.dossierChartStatus.textContent = 'Failed to load chart data';
    }
}

// Beside the row where the box fits there. The table's rows span its whole
// width and leave no room on either side, so there the box goes beside the
// pointer instead, level with the pointer rather than with the row, which
// live alerts may have pushed down meanwhile. Either way it stays wholly
// inside the window.
function previewPosition(box) {
    const maxLeft = window.innerWidth - PREVIEW_WIDTH - PREVIEW_GAP;
    const maxTop = window.innerHeight - PREVIEW_HEIGHT - PREVIEW_GAP;
    let left = box.right + PREVIEW_GAP;
    if (left > maxLeft) {
        left = box.left - PREVIEW_WIDTH - PREVIEW_GAP;
    }
    let top = box.top - PREVIEW_LIFT;
    if (left < PREVIEW_GAP) {
        left = previewPointerX + PREVIEW_POINTER_GAP;
        if (left > maxLeft) {
            left = previewPointerX - PREVIEW_POINTER_GAP - PREVIEW_WIDTH;
        }
        top = previewPointerY - PREVIEW_LIFT;
    }
    return {
        left: Math.max(PREVIEW_GAP, Math.min(left, maxLeft)),
        top: Math.max(PREVIEW_GAP, Math.min(top, maxTop)),
    };
}

function removePreviewChart() {
    if (chartPreviewInstance) {
        chartPreviewInstance.remove();
        chartPreviewInstance = null;
    }
}

async function showChartPreview(row, symbol) {
    chartPreviewHoverTimer = null;
    // A redraw that replaces the row under a resting pointer sends no event:
    // a row that has gone has no place to show its preview. Nor does a
    // preview open over the context menu.
    if (!row.isConnected || !dom.contextMenu.classList.contains('hidden')) {
        return;
    }
    const request = ++chartPreviewRequest;
    try {
        const bars = await invoke('fetch_candles', { symbol, timeframe: '1m', limit: PREVIEW_BAR_LIMIT });
        // The pointer left, or clicked, while the candles were on their way.
        if (request !== chartPreviewRequest || !row.isConnected || !Array.isArray(bars) || bars.length === 0) {
            return;
        }
        const { left, top } = previewPosition(row.getBoundingClientRect());
        removePreviewChart();
        const box = dom.chartPreview;
        box.style.left = `${left}px`;
        box.style.top = `${top}px`;
        box.style.display = 'block';
        box.replaceChildren(rowsFromHtml(
            `<div class="chart-preview-title">${escapeHtml(symbol)} (1m)</div><div id="chart-preview-canvas"></div>`));
        const { createChart: makeChart, CrosshairMode } = window.LightweightCharts;
        chartPreviewInstance = makeChart(box.querySelector('#chart-preview-canvas'), {
            width: PREVIEW_WIDTH,
            height: PREVIEW_CHART_HEIGHT,
            layout: {
                background: { color: '#1a1e2e' },
                textColor: '#9B9EA3',
                fontSize: 9,
                attributionLogo: false,
            },
            grid: {
                vertLines: { color: '#1E222D' },
                horzLines: { color: '#1E222D' },
            },
            rightPriceScale: { borderColor: '#2B2B43', scaleMargins: { top: 0.05, bottom: 0.05 } },
            timeScale: { borderColor: '#2B2B43', timeVisible: true, secondsVisible: false },
            crosshair: { mode: CrosshairMode.Normal },
            handleScroll: false,
            handleScale: false,
            localization: { locale: chartLocale() },
        });
        const series = chartPreviewInstance.addCandlestickSeries({ ...CANDLE_COLORS });
        series.setData(candlesOf(bars, localOffsetSeconds()));
        chartPreviewInstance.timeScale().fitContent();
    } catch (error) {
        console.error('Chart preview error:', error);
    }
}

export function destroyChartPreview() {
    if (chartPreviewHoverTimer !== null) {
        clearTimeout(chartPreviewHoverTimer);
        chartPreviewHoverTimer = null;
    }
    chartPreviewRequest++;
    removePreviewChart();
    dom.chartPreview.style.display = 'none';
}

export function hoveredAlertRow(target) {
    const row = target instanceof Element ? target.closest('tr[data-symbol]') : null;
    return row && dom.alertTbody.contains(row) && row.dataset.symbol !== '' ? row : null;
}
