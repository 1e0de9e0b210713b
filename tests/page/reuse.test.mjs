// Redraws keep the rows they can: what stays drawn must always equal a fresh build,
// after live rows, sorts, in-place news patches, grouping and folding.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import {
    KINDS, MINUTE, NOW_MS, TIERS, alertRow, click, emitAlerts, emitNumbered, emptyState, iso, logsMatching, nextFrames,
    openStarted, settingsRecord, tableRows,
} from './page-fixtures.mjs';

requireEngine();

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

const text = (id) => h.page('(fake, id) => document.getElementById(id).textContent', id);
const symbolsShown = async () => (await tableRows(h)).map((r) => r.symbol);
const lastSave = () => h.page(`(fake) => { const c = fake.callsOf('update_settings'); return c.length ?
    c[c.length - 1].args.settings : null; }`);

describe('reuse', () => {
    // A redraw keeps the rows it can; what it leaves must equal a fresh build,
    // also for an alert changed in place and for rows inserted live.
    test('a redraw after live rows and in-place changes matches a fresh build', async () => {
        await openStarted(h);
        await emitAlerts(h, Array.from({ length: 12 }, (_, i) => alertRow({ symbol: `R${i % 4}`, price: 20 - i,
            timestamp: iso(NOW_MS - (12 - i) * 1000) })));
        const fresh = `(mod) => {
            const shown = mod.sortAlerts(mod.alerts.filter(mod.passesFilter));
            const box = document.createElement('tbody');
            for (const a of shown) box.append(mod.createAlertRows(a));
            return box.innerHTML;
        }`;
        const drawn = () => h.page(`() => document.getElementById('alert-tbody').innerHTML`);
        await click(h, 'th[data-sort="price"]');
        assert.equal(await drawn(), await h.module(fresh), 'live rows moved into price order, flash gone');
        await h.module(`(mod) => { const a = mod.alerts.find((x) => x.symbol === 'R2');
            Object.assign(a, { has_breaking_news: true, news_headline: 'Patched', news_sentiment: 0.9 });
            mod.renderAlerts(); return true; }`);
        const after = await drawn();
        assert.equal(after, await h.module(fresh), 'the patched alert is drawn anew');
        assert.match(after, /Patched/);
        await click(h, 'th[data-sort="price"]');
        assert.equal(await drawn(), await h.module(fresh), 'reversed order');

        await click(h, '#group-alerts');
        const expand = `() => { document.querySelector('#alert-tbody .group-expand-icon').click(); return true; }`;
        await h.page(expand);
        const groupedRows = await tableRows(h);
        await h.module('(mod) => { mod.renderAlerts(); return true; }');
        assert.deepEqual(await tableRows(h), groupedRows, 'an unchanged grouped redraw changes nothing');
        await h.page(expand);
        assert.equal((await tableRows(h)).filter((r) => /group-child/.test(r.classes)).length, 0, 'folded again');
    });
});
