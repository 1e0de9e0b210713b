// The settings dialog: loading the record, the round trip of every field with
// update_settings, the browser's validation, failures; and the alert sounds,
// played into a recording stand-in for the audio context; the dropdowns as the
// engine paints them.

import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import { NEXT_FRAMES, alertRow, openStarted, settingsRecord } from './page-setup.mjs';
import { decodePng } from './png.mjs';

requireEngine();

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

const FORM = `() => {
    const v = (id) => document.getElementById(id);
    return {
        hidden: v('settings-modal').classList.contains('hidden'),
        'api-url': v('api-url').value, protocol: v('protocol').value, 'quic-url': v('quic-url').value,
        'api-key': v('api-key').value, 'min-tier': v('min-tier').value, 'max-alerts': v('max-alerts').value,
        'startup-alerts-limit': v('startup-alerts-limit').value, 'startup-news-limit': v('startup-news-limit').value,
        'audio-alerts': v('audio-alerts').checked, 'alert-sound': v('alert-sound').value,
        'sound-volume': v('sound-volume').value, 'volume-display': v('volume-display').textContent,
        'float-color-scheme': v('float-color-scheme').value, 'volume-color-scheme': v('volume-color-scheme').value,
    };
}`;

const SET_FIELDS = `(fake, fields) => {
    for (const [id, value] of Object.entries(fields)) {
        const el = document.getElementById(id);
        if (el.type === 'checkbox') el.checked = value; else el.value = value;
    }
    return true;
}`;

// Submits as the Save button does; true when the form's submit event ran.
const SUBMIT = `() => {
    let submitted = false;
    const form = document.getElementById('settings-form');
    const seen = () => { submitted = true; };
    form.addEventListener('submit', seen, { once: true });
    form.requestSubmit();
    form.removeEventListener('submit', seen);
    return submitted;
}`;

const lastSent = () => h.page(`(fake) => { const c = fake.callsOf('update_settings').at(-1); return c ? c.args.settings : null; }`);

describe('settings dialog', () => {
    before(async () => {
        await openStarted(h);
        await h.page(`() => { window.__alerts = []; window.alert = (text) => window.__alerts.push(text); return true; }`);
    });

    test('opens at once and fills every field when the record arrives', async () => {
        await h.page(`(fake) => fake.clearReply('get_settings')`);
        await h.page(`() => document.getElementById('settings-btn').click()`);
        assert.equal((await h.page(FORM)).hidden, false, 'shown before the record');
        const cases = [
            [{}, { 'api-url': 'http://127.0.0.1:9/base', protocol: 'ws', 'quic-url': 'quic://127.0.0.1:4433',
                'api-key': 'secret-key-1', 'min-tier': 'B', 'max-alerts': '2000', 'startup-alerts-limit': '50',
                'startup-news-limit': '20', 'audio-alerts': true, 'alert-sound': 'beep', 'sound-volume': '30',
                'volume-display': '30%', 'float-color-scheme': 'green-cyan-red', 'volume-color-scheme': 'orange-magenta' }],
            [{ api_url: null, protocol: '', quic_url: '', api_key: null, min_tier: 'A', max_alerts: 500,
                startup_alerts_limit: null, startup_news_limit: 0, audio_alerts: false, alert_sound: '', sound_volume: 0,
                float_color_scheme: 'green-yellow-red', volume_color_scheme: '' },
            { 'api-url': '', protocol: 'ws', 'quic-url': '', 'api-key': '', 'min-tier': 'A', 'max-alerts': '500',
                'startup-alerts-limit': '50', 'startup-news-limit': '0', 'audio-alerts': false, 'alert-sound': 'beep',
                'sound-volume': '0', 'volume-display': '0%', 'float-color-scheme': 'green-yellow-red',
                'volume-color-scheme': 'orange-magenta' }],
            [{ protocol: 'quic', sound_volume: null, alert_sound: 'chime', startup_news_limit: undefined },
                { protocol: 'quic', 'sound-volume': '30', 'volume-display': '30%', 'alert-sound': 'chime', 'startup-news-limit': '20' }],
        ];
        for (const [overrides, expected] of cases) {
            const record = settingsRecord(overrides);
            await h.page(`(fake, record) => {
                if (!fake.resolveNext('get_settings', record)) {
                    document.getElementById('settings-btn').click();
                    fake.resolveNext('get_settings', record);
                }
                return true;
            }`, record);
            await h.page(NEXT_FRAMES);
            const form = await h.page(FORM);
            for (const [id, value] of Object.entries(expected)) {
                assert.deepEqual(form[id], value, `${id} from ${JSON.stringify(overrides)}`);
            }
        }
        await h.page(`(fake) => { fake.reply('get_settings', null); return true; }`);
        await h.page(`() => document.getElementById('settings-cancel').click()`);
    });

    test('every field goes back in a whole record, with the filters and pane sizes', async () => {
        await h.module(`(mod) => { mod.currentSettings.bottom_panes_height = 321; mod.currentSettings.pattern_pane_ratio = 0.25; }`);
        await h.page(`(fake, s) => fake.reply('get_settings', s)`, settingsRecord({ bottom_panes_height: 321, pattern_pane_ratio: 0.25 }));
        await h.page(`() => document.getElementById('settings-btn').click()`);
        await h.page(NEXT_FRAMES);
        await h.page(`() => document.getElementById('filter-hod').click()`); // a filter change saves on its own
        const rows = [
            // field, value typed, key, value sent
            ['api-url', '  https://api.example:8443/  ', 'api_url', 'https://api.example:8443/'],
            ['protocol', 'quic', 'protocol', 'quic'],
            ['quic-url', '  quic://q.example:4433 ', 'quic_url', 'quic://q.example:4433'],
            ['api-key', ' new-key ', 'api_key', 'new-key'],
            ['min-tier', 'C', 'min_tier', 'C'],
            ['max-alerts', '3000', 'max_alerts', 3000],
            ['startup-alerts-limit', '0', 'startup_alerts_limit', 0],
            ['startup-news-limit', '', 'startup_news_limit', 20],
            ['audio-alerts', false, 'audio_alerts', false],
            ['alert-sound', 'alert', 'alert_sound', 'alert'],
            ['sound-volume', '55', 'sound_volume', 55],
            ['float-color-scheme', 'green-yellow-red', 'float_color_scheme', 'green-yellow-red'],
            ['volume-color-scheme', 'yellow-red', 'volume_color_scheme', 'yellow-red'],
        ];
        await h.page(SET_FIELDS, Object.fromEntries(rows.map(([id, value]) => [id, value])));
        assert.equal(await h.page(SUBMIT), true);
        await h.page(NEXT_FRAMES);
        const sent = await lastSent();
        for (const [id, , key, value] of rows) {
            assert.deepEqual(sent[key], value, `${id} -> ${key}`);
        }
        assert.equal(sent.show_hod_break, false, 'the filter state goes along');
        assert.equal(sent.show_tier_a, true);
        assert.equal(sent.filter_news_by_symbol, true);
        assert.equal(sent.max_float_filter, 0);
        assert.equal(sent.bottom_panes_height, 321, 'pane sizes stay as they were');
        assert.equal(sent.pattern_pane_ratio, 0.25);
        assert.equal(Object.keys(sent).length, 33);
        const after = await h.module(`(mod) => ({ hidden: mod.dom.settingsModal.classList.contains('hidden'),
            current: mod.currentSettings.api_key, audio: mod.audioEnabled, sound: mod.soundType, volume: mod.soundVolume,
            schemes: { ...mod.colorSchemes } })`);
        assert.deepEqual(after, { hidden: true, current: 'new-key', audio: false, sound: 'alert', volume: 0.55,
            schemes: { float: 'green-yellow-red', volume: 'yellow-red' } });

        await h.page(`() => document.getElementById('settings-btn').click()`);
        await h.page(SET_FIELDS, { 'api-url': '   ', 'api-key': '', 'quic-url': '' });
        await h.page(SUBMIT);
        const blanks = await lastSent();
        assert.deepEqual([blanks.api_url, blanks.api_key, blanks.quic_url], [null, null, '']);
    });

    test('the browser stops out-of-range numbers; an empty maximum fails on the native side', async () => {
        await h.page(`() => document.getElementById('settings-btn').click()`);
        await h.page(NEXT_FRAMES);
        const before = await h.page(`(fake) => fake.callsOf('update_settings').length`);
        for (const [id, value] of [['max-alerts', '150'], ['max-alerts', '6000'], ['startup-alerts-limit', '15'],
            ['startup-news-limit', '300']]) {
            await h.page(SET_FIELDS, { 'max-alerts': '1000', 'startup-alerts-limit': '50', 'startup-news-limit': '20', [id]: value });
            assert.equal(await h.page(SUBMIT), false, `${id} = ${value}`);
        }
        assert.equal(await h.page(`(fake) => fake.callsOf('update_settings').length`), before);

        await h.page(`(fake) => fake.fail('update_settings', 'invalid type: null, expected u64')`);
        const current = await h.module(`(mod) => JSON.stringify(mod.currentSettings)`);
        await h.page(SET_FIELDS, { 'max-alerts': '', 'startup-alerts-limit': '50', 'startup-news-limit': '20', 'api-url': 'http://x.example' });
        assert.equal(await h.page(SUBMIT), true);
        await h.page(NEXT_FRAMES);
        assert.equal((await lastSent()).max_alerts, null);
        const state = await h.module(`(mod, fake) => ({ alerts: window.__alerts.slice(), hidden: mod.dom.settingsModal.classList.contains('hidden'),
            field: mod.dom.apiUrl.value, same: JSON.stringify(mod.currentSettings),
            logged: fake.logs.some((l) => l.text === 'Failed to save settings: invalid type: null, expected u64') })`);
        assert.deepEqual(state, { alerts: ['Failed to save settings: invalid type: null, expected u64'], hidden: false,
            field: 'http://x.example', same: current, logged: true });
        await h.page(`(fake) => fake.reply('update_settings', null)`);
        await h.page(`() => document.querySelector('#settings-modal .modal-backdrop').click()`);
        assert.equal((await h.page(FORM)).hidden, true, 'the backdrop closes');
    });

    test('a failed read on opening sets the fallbacks and leaves the rest; the key stays shown', async () => {
        await h.page(`() => document.getElementById('settings-btn').click()`);
        await h.page(SET_FIELDS, { 'volume-color-scheme': 'yellow-red', 'api-url': 'typed', 'max-alerts': '4000',
            'audio-alerts': false, 'min-tier': 'A', protocol: 'quic', 'quic-url': 'q' });
        await h.page(`() => document.getElementById('apikey-toggle').click()`);
        await h.page(`() => document.getElementById('settings-close').click()`);
        await h.page(`(fake) => fake.fail('get_settings', 'state gone')`);
        await h.page(`() => document.getElementById('settings-btn').click()`);
        await h.page(NEXT_FRAMES);
        const form = await h.page(FORM);
        assert.deepEqual([form['api-url'], form.protocol, form['quic-url'], form['min-tier'], form['max-alerts'],
            form['audio-alerts'], form['volume-color-scheme']], ['', 'ws', '', 'C', '1000', true, 'yellow-red']);
        const key = await h.page(`() => [document.getElementById('api-key').type, document.getElementById('apikey-toggle').title]`);
        assert.deepEqual(key, ['text', 'Hide key']);
        await h.page(`() => document.getElementById('apikey-toggle').click()`);
        assert.deepEqual(await h.page(`() => [document.getElementById('api-key').type, document.getElementById('apikey-toggle').title]`),
            ['password', 'Show key']);
        assert.ok(await h.page(`(fake) => fake.logs.some((l) => l.text === 'Failed to get settings: state gone')`));
        await h.page(`() => document.getElementById('settings-close').click()`);
    });

    test('a colour scheme change redraws the table before the dialog closes', async () => {
        await h.page(`(fake, s) => fake.reply('get_settings', s)`, settingsRecord());
        await h.page(`(fake, row) => fake.emit('new-alert', row)`, alertRow({ float_shares: 500000, alert_type: 'lod_break', alert_type_code: 'L' }));
        await h.page(NEXT_FRAMES);
        const order = (scheme) => h.module(`async (mod, fake, scheme) => {
            await mod.openSettings();
            mod.dom.floatColorScheme.value = scheme;
            const seen = [];
            const observer = new MutationObserver((list) => seen.push(...list.map((r) => r.type)));
            observer.observe(mod.dom.alertTbody, { childList: true });
            observer.observe(mod.dom.settingsModal, { attributes: true, attributeFilter: ['class'] });
            await mod.saveSettings(new Event('submit', { cancelable: true }));
            seen.push(...observer.takeRecords().map((r) => r.type));
            observer.disconnect();
            const records = seen;
            return { records, cell: mod.dom.alertTbody.querySelector('td.float').className };
        }`, scheme);
        const changed = await order('green-yellow-red');
        assert.equal(changed.records[0], 'childList', 'the table is drawn first');
        assert.equal(changed.records.at(-1), 'attributes');
        assert.equal(changed.cell, 'float float-tiny-gyr');
        const unchanged = await order('green-yellow-red');
        assert.deepEqual(unchanged.records, ['attributes'], 'no redraw without a change');
    });
});

// Saves that overlap: every writer sends the whole record, and the replies come
// back in whatever order the test gives them.
describe('overlapping saves', () => {
    const OLD = settingsRecord({ api_url: 'https://old.example', alert_sound: 'beep', sound_volume: 30 });

    beforeEach(async () => {
        await openStarted(h, { settings: OLD });
        await h.page(`(fake) => { fake.clearReply('update_settings'); window.alert = () => {}; return true; }`);
    });

    // Starts one save and returns the id of its update_settings call.
    const FILTER = (id) => `(fake) => { document.getElementById('${id}').click(); return fake.calls.at(-1).id; }`;
    const DIALOG = `async (mod, fake, fields) => {
        await mod.openSettings();
        for (const [id, value] of Object.entries(fields)) {
            const el = document.getElementById(id);
            if (el.type === 'checkbox') el.checked = value; else el.value = value;
        }
        mod.saveSettings(new Event('submit', { cancelable: true }));
        return fake.callsOf('update_settings').at(-1).id;
    }`;
    const answer = (ids) => h.page(`async (fake, ids) => {
        for (const id of ids) { fake.resolve(id, null); await fake.settleMicrotasks(); }
        return true;
    }`, ids);
    const nextFilterSave = async () => {
        await h.page(`(fake) => { fake.reply('update_settings', null); return true; }`);
        await h.page(FILTER('filter-squeeze'));
        return h.page(`(fake) => fake.callsOf('update_settings').at(-1).args.settings`);
    };
    const pageState = () => h.module(`(mod) => ({ api_url: mod.currentSettings.api_url, audio: mod.audioEnabled,
        sound: mod.soundType, volume: mod.soundVolume, schemes: { ...mod.colorSchemes },
        hidden: mod.dom.settingsModal.classList.contains('hidden') })`);

    test('a late filter save brings back nothing a dialog save replaced', async () => {
        const filter = await h.page(FILTER('filter-hod'));
        const dialog = await h.module(DIALOG, { 'api-url': 'https://new.example', 'float-color-scheme': 'green-yellow-red' });
        await answer([dialog, filter]);
        const sent = await nextFilterSave();
        assert.equal(sent.api_url, 'https://new.example');
        assert.equal(sent.float_color_scheme, 'green-yellow-red');
        assert.equal(sent.show_hod_break, false, 'the first filter change stays');
        assert.equal(sent.show_squeeze, false);
        const urls = await h.page(`(fake) => fake.callsOf('update_settings').map((c) => c.args.settings.api_url)`);
        assert.deepEqual(urls, ['https://old.example', 'https://new.example', 'https://new.example']);
    });

    test('a filter save sent while a dialog save is on its way keeps the new colours', async () => {
        const dialog = await h.module(DIALOG, { 'float-color-scheme': 'green-yellow-red', 'volume-color-scheme': 'yellow-red' });
        const filter = await h.page(FILTER('filter-hod'));
        await answer([filter, dialog]);
        assert.deepEqual((await pageState()).schemes, { float: 'green-yellow-red', volume: 'yellow-red' });
        const sent = await nextFilterSave();
        assert.deepEqual([sent.float_color_scheme, sent.volume_color_scheme, sent.show_hod_break],
            ['green-yellow-red', 'yellow-red', false]);
    });

    test('two dialog saves answered in reverse order leave the second', async () => {
        const first = await h.module(DIALOG, { 'api-url': 'https://first.example', 'audio-alerts': false,
            'alert-sound': 'chime', 'sound-volume': '40', 'float-color-scheme': 'green-yellow-red' });
        const second = await h.module(DIALOG, { 'api-url': 'https://second.example', 'audio-alerts': true,
            'alert-sound': 'ding', 'sound-volume': '60', 'float-color-scheme': 'green-cyan-red' });
        await answer([second]);
        // The user opens the dialog again before the first save answers.
        await h.page(`(fake) => { document.getElementById('settings-btn').click(); return true; }`);
        await answer([first]);
        assert.deepEqual(await pageState(), { api_url: 'https://second.example', audio: true, sound: 'ding',
            volume: 0.6, schemes: { float: 'green-cyan-red', volume: 'orange-magenta' }, hidden: false });
        const sent = await nextFilterSave();
        assert.deepEqual([sent.api_url, sent.audio_alerts, sent.alert_sound, sent.sound_volume, sent.float_color_scheme],
            ['https://second.example', true, 'ding', 60, 'green-cyan-red']);
    });

    test('a settings read answered after a save keeps what the save stored', async () => {
        const filter = await h.page(FILTER('filter-hod'));
        await h.page(`(fake) => { fake.clearReply('get_settings'); document.getElementById('settings-btn').click(); return true; }`);
        await answer([filter]);
        // The read went out before the save was stored, and its answer is older.
        await h.page(`(fake, old) => fake.resolveNext('get_settings', old)`, OLD);
        await h.page(NEXT_FRAMES);
        const copy = await h.module(`(mod) => [mod.currentSettings.show_hod_break, mod.currentSettings.api_url]`);
        assert.deepEqual(copy, [false, 'https://old.example']);
    });
});

// Records what the page asks of the audio context, on the fake clock's time.
const FAKE_AUDIO = `(fake) => {
    window.__audio = { contexts: 0, tones: [], resumed: 0 };
    class Param {
        constructor(tone, name) { this.tone = tone; this.name = name; this._v = 1; }
        set value(v) { this.tone.events.push([this.name, 'value', v]); this._v = v; }
        get value() { return this._v; }
        setValueAtTime(v, t) { this.tone.events.push([this.name, 'set', v, t]); }
        exponentialRampToValueAtTime(v, t) { this.tone.events.push([this.name, 'ramp', v, t]); }
    }
    class FakeContext {
        constructor() { window.__audio.contexts++; this.state = 'suspended'; this.destination = { node: 'out' }; }
        get currentTime() { return fake.clock.now() / 1000; }
        resume() { window.__audio.resumed++; this.state = 'running'; return Promise.resolve(); }
        createOscillator() {
            const tone = { events: [], connected: [], at: fake.clock.now() };
            window.__audio.tones.push(tone);
            const osc = { frequency: new Param(tone, 'frequency'), set type(t) { tone.type = t; },
                connect(n) { tone.connected.push(n.kind || 'out'); }, start(t) { tone.start = t; }, stop(t) { tone.stop = t; } };
            this._last = tone;
            return osc;
        }
        createGain() {
            const tone = this._last;
            return { kind: 'gain', gain: new Param(tone, 'gain'), connect(n) { tone.connected.push(n.kind || 'out'); } };
        }
    }
    window.AudioContext = FakeContext;
    return true;
}`;

describe('alert sounds', () => {
    const NOW = Date.parse('2025-01-15T15:00:00Z');
    before(async () => {
        await openStarted(h, { clock: { now: NOW } });
        await h.page(FAKE_AUDIO);
    });

    const play = (settings, how = 'event') => h.module(`async (mod, fake, settings, how) => {
        window.__audio.tones.length = 0;
        fake.reply('get_settings', settings);
        await mod.openSettings();
        await mod.saveSettings(new Event('submit', { cancelable: true }));
        if (how === 'event') fake.emit('audio-alert', null); else document.getElementById('test-sound-btn').click();
        await fake.clock.tick(400);
        return window.__audio;
    }`, settings, how);

    test('each sound plays its tones at the saved volume', async () => {
        const t0 = () => h.page(`(fake) => fake.clock.now() / 1000`);
        const cases = [
            ['beep', 880, 'sine', 0.15, false, 1],
            ['chime', 1200, 'sine', 0.3, true, 1],
            ['ding', 1000, 'triangle', 0.1, false, 1],
            ['blip', 600, 'square', 0.08, false, 1],
            ['alert', 440, 'sawtooth', 0.2, false, 2],
            ['whistle', 880, 'sine', 0.15, false, 1],
        ];
        for (const [name, frequency, type, duration, decay, count] of cases) {
            const start = await t0();
            const audio = await play(settingsRecord({ alert_sound: name, sound_volume: 40 }), name === 'ding' ? 'button' : 'event');
            assert.equal(audio.tones.length, count, name);
            audio.tones.forEach((tone, i) => {
                const now = start + i * (duration + 0.05);
                assert.ok(Math.abs(tone.start - now) < 1e-6, `${name} tone ${i} starts at ${tone.start}, not ${now}`);
                assert.ok(Math.abs(tone.stop - (now + duration)) < 1e-6, `${name} stop`);
                assert.equal(tone.type, type);
                assert.deepEqual(tone.connected, ['gain', 'out']);
                const events = tone.events.map((e) => e.map((x) => (typeof x === 'number' ? Math.round(x * 1e6) / 1e6 : x)));
                const r = (x) => Math.round(x * 1e6) / 1e6;
                assert.deepEqual(events.slice(0, 2), [['frequency', 'value', frequency], ['gain', 'value', 0.4]], name);
                const hold = decay ? r(now) : r(now + duration - 0.02);
                assert.deepEqual(events.slice(2), [['gain', 'set', 0.4, hold], ['gain', 'ramp', 0.001, r(now + duration)]], name);
            });
        }
        const shared = await h.page(`() => [window.__audio.contexts, window.__audio.resumed]`);
        assert.deepEqual(shared, [1, 1], 'one shared context, resumed once');
    });

    test('nothing plays while audio alerts are off; the slider sets the volume at once', async () => {
        const silent = await play(settingsRecord({ audio_alerts: false }), 'button');
        assert.equal(silent.tones.length, 0);
        const moved = await h.module(`async (mod, fake, settings) => {
            fake.reply('get_settings', settings);
            await mod.openSettings();
            await mod.saveSettings(new Event('submit', { cancelable: true }));
            await mod.openSettings();
            mod.dom.soundVolume.value = '70';
            mod.dom.soundVolume.dispatchEvent(new Event('input'));
            mod.closeSettings();
            window.__audio.tones.length = 0;
            fake.emit('audio-alert', null);
            return [mod.dom.volumeDisplay.textContent, window.__audio.tones[0].events[1]];
        }`, settingsRecord());
        assert.deepEqual(moved, ['70%', ['gain', 'value', 0.7]]);
    });
    test('a context that does not run gets no tones, and none wait to sound at once', async () => {
        const counts = await h.module(`async (mod, fake, settings) => {
            fake.reply('get_settings', settings);
            await mod.openSettings();
            await mod.saveSettings(new Event('submit', { cancelable: true }));
            // No audio output: the context never starts, and asking it to resume never answers.
            class StuckContext {
                constructor() { window.__stuck = this; this.state = 'suspended'; this.tones = 0; this.destination = {}; }
                get currentTime() { return 0; }
                resume() { return new Promise(() => {}); }
                createOscillator() { this.tones++; return { frequency: {}, connect() {}, start() {}, stop() {} }; }
                createGain() { return { gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} }, connect() {} }; }
            }
            mod.sharedAudioCtx.state = 'closed';
            window.AudioContext = StuckContext;
            for (let i = 0; i < 30; i++) fake.emit('audio-alert', null);
            await fake.clock.tick(1000);
            const stuck = window.__stuck.tones;
            window.__stuck.state = 'running';
            fake.emit('audio-alert', null);
            return { stuck, running: window.__stuck.tones };
        }`, settingsRecord({ alert_sound: 'alert' }));
        assert.deepEqual(counts, { stuck: 0, running: 1 });
    });
});

describe('dropdowns', () => {
    const SELECTS = ['protocol', 'min-tier', 'alert-sound', 'float-color-scheme', 'volume-color-scheme'];
    const BG_PRIMARY = 'rgb(26, 26, 46)';
    const BG_SECONDARY = 'rgb(22, 33, 62)';
    const TEXT_PRIMARY = 'rgb(228, 228, 231)';

    before(async () => {
        await openStarted(h);
        await h.page(`() => { document.getElementById('settings-btn').click(); return true; }`);
    });
    after(async () => {
        await h.page(`() => { document.getElementById('settings-cancel').click(); return true; }`);
    });

    test('every select is painted as a dark field, and its options stand on the secondary ground', async () => {
        for (const id of SELECTS) {
            const look = await h.page(`async (fake, id) => {
                const select = document.getElementById(id);
                select.scrollIntoView({ block: 'center' });
                await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
                const s = getComputedStyle(select);
                const r = select.getBoundingClientRect();
                return {
                    box: [r.left, r.top, r.width, r.height],
                    appearance: s.appearance, background: s.backgroundColor, color: s.color,
                    colorScheme: s.colorScheme, cursor: s.cursor, radius: s.borderTopLeftRadius,
                    options: Array.from(select.options, (o) => [getComputedStyle(o).backgroundColor, getComputedStyle(o).color]),
                };
            }`, id);
            assert.equal(look.appearance, 'none', `#${id}: drawn by the page, not by the engine's theme`);
            assert.deepEqual([look.background, look.color, look.colorScheme, look.cursor, look.radius],
                [BG_PRIMARY, TEXT_PRIMARY, 'dark', 'pointer', '4px'], `#${id}: the field look`);
            for (const option of look.options) {
                assert.deepEqual(option, [BG_SECONDARY, TEXT_PRIMARY], `#${id}: an option's colours`);
            }

            // What the engine painted: the field's left padding, clear of border and text.
            const shot = decodePng(Buffer.from(await h.driver.takeScreenshot(), 'base64'));
            const [left, top, , height] = look.box;
            const painted = [];
            for (let dx = 3; dx <= 8; dx++) {
                for (const dy of [-3, 0, 3]) {
                    painted.push(`rgb(${shot.at(Math.round(left + dx), Math.round(top + height / 2 + dy)).join(', ')})`);
                }
            }
            assert.deepEqual([...new Set(painted)], [BG_PRIMARY], `#${id}: the painted field`);
        }
    });
});
