// Start-up fixtures shared by the pane, settings and dossier tests: a whole
// settings record, the replies the page's start-up needs, and an open() that
// waits until the start-up has wired the controls.

export function settingsRecord(overrides = {}) {
    return {
        websocket_url: '',
        api_key: 'secret-key-1',
        min_tier: 'B',
        max_alerts: 2000,
        audio_alerts: true,
        show_hod_break: true,
        show_lod_break: true,
        show_volume_accel: true,
        show_top_reversal: true,
        show_bottom_reversal: true,
        show_squeeze: true,
        show_micro_squeeze: true,
        show_open_momentum: true,
        show_fade_entry: true,
        show_hod_reversal: true,
        show_lod_bounce: true,
        show_tier_a: true,
        show_tier_b: true,
        show_tier_c: true,
        float_color_scheme: 'green-cyan-red',
        volume_color_scheme: 'orange-magenta',
        alert_sound: 'beep',
        sound_volume: 30,
        api_url: 'http://127.0.0.1:9/base',
        bottom_panes_height: null,
        pattern_pane_ratio: null,
        filter_news_by_symbol: true,
        filter_patterns_by_symbol: true,
        max_float_filter: 0,
        startup_alerts_limit: 50,
        startup_news_limit: 20,
        protocol: 'ws',
        quic_url: 'quic://127.0.0.1:4433',
        ...overrides,
    };
}

export function startupReplies({ settings = settingsRecord(), news = [], alerts = [] } = {}) {
    return {
        get_alerts: { value: alerts },
        get_connection_status: { value: { connected: false, protocol: 'WebSocket' } },
        get_pattern_connection_status: { value: false },
        get_news_connection_status: { value: false },
        get_settings: { value: settings },
        fetch_recent_alerts: { value: [] },
        fetch_recent_news: { value: news },
        update_settings: { value: null },
    };
}

// Opens the page and waits for the last start-up step (the tip is shown).
export async function openStarted(h, { replies = {}, clock, ...fixtures } = {}) {
    const setup = { replies: { ...startupReplies(fixtures), ...replies } };
    if (clock) {
        setup.clock = clock;
    }
    await h.open(setup);
    await h.waitFor(`() => document.getElementById('startup-tip').style.display === 'flex'`,
        { message: 'the page start-up' });
}

// Waits for the next animation frames, so that scheduled renders have run.
export const NEXT_FRAMES = `() => new Promise((resolve) =>
    requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))))`;

export function alertRow(overrides = {}) {
    return {
        timestamp: '2025-01-15T09:59:30-05:00',
        bar_timestamp: '2025-01-15T14:59:25Z',
        symbol: 'ABCD',
        alert_type: 'hod_break',
        alert_type_code: 'H',
        alert_type_display: 'HOD Break',
        price: 12.5,
        move_amount: 1.2,
        move_percent: 10.6,
        volume: 150000,
        volume_display: '150K',
        volume_ratio: 3.2,
        tier: 'A',
        tier_display: 'A',
        details: 'New high of day',
        country: 'US',
        float_display: '8.2M',
        float_shares: 8200000,
        short_percent: null,
        reverse_split_date: null,
        market_cap_display: '$45M',
        company_name: 'Abcd Therapeutics Inc',
        sector: 'Healthcare',
        industry: 'Biotechnology',
        data_source: 'polygon',
        recommendation: 'TAKE',
        confidence_score: 0.8,
        historical_win_rate: null,
        sample_size: null,
        reasoning: [],
        reversal_signals: [],
        breaking_news_keywords: [],
        has_breaking_news: false,
        ...overrides,
    };
}
