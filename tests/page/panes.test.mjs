// The pattern and news panes: records as the feeds deliver them, both pane
// filters, the news pause and keys, news contexts and their cache, the news
// modal with its sanitiser, and the two resize handles.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { PageHarness, requireEngine } from './harness.mjs';
import { NEXT_FRAMES, alertRow, openStarted, settingsRecord } from './page-setup.mjs';

requireEngine();

let h;
before(async () => {
    h = await PageHarness.start();
});
after(async () => {
    await h?.stop();
});

function pattern(overrides = {}) {
    return {
        symbol: 'ABCD', pattern_type: 'bull_flag', direction: 'long', entry_price: 4.5, stop_loss: null,
        target: null, tier: 'A', confidence: 0.7, timestamp: '2025-01-15T14:30:05Z', timeframe: '1m', notes: null,
        ...overrides,
    };
}

function article(id, overrides = {}) {
    return {
        article_id: id, source: 'benzinga', symbols: ['ABCD'], headline: `Headline ${id}`, summary: null,
        url: null, author: null, timestamp: '2025-01-15T14:30:05Z', created_at: null, ...overrides,
    };
}

const PATTERN_ITEMS = `() => Array.from(document.querySelectorAll('#pattern-list .pattern-item'), (item) => ({
    className: item.className, symbol: item.dataset.symbol,
    parts: Array.from(item.children, (c) => [c.className, c.textContent]),
}))`;

const NEWS_ITEMS = `() => Array.from(document.querySelectorAll('#news-list > *'), (item) => ({
    className: item.className, id: item.dataset.articleId,
    parts: Array.from(item.children, (c) => [c.className, c.textContent]),
}))`;

async function emitAll(event, payloads) {
    await h.page(`(fake, event, payloads) => payloads.forEach((p) => fake.emit(event, p))`, event, payloads);
    await h.page(NEXT_FRAMES);
}

describe('pattern pane', () => {
    before(async () => {
        // The fake clock holds the flash until the test moves time on.
        await openStarted(h, { alerts: [alertRow({ symbol: 'ABCD' }), alertRow({ symbol: 'WXYZ' })],
            clock: { now: '2025-01-15T15:00:00Z' } });
    });

    test('records as they arrive, one item each, newest first', async () => {
        await emitAll('new-pattern', [
            pattern({ symbol: 'P1', direction: 'LONG', tier: 'b' }),
            pattern({ symbol: 'P2', direction: 'Short', tier: 'fade', pattern_type: 'double_top_break' }),
            pattern({ symbol: 'P3', direction: 'sideways', tier: '', entry_price: null }),
            pattern({ symbol: '<i>P4</i>', direction: undefined, tier: undefined, pattern_type: '', entry_price: 3 }),
        ]);
        const items = await h.page(PATTERN_ITEMS);
        const parts = (i) => items[i].parts.map(([, text]) => text);
        const classes = (i) => items[i].parts.map(([cls]) => cls);
        assert.deepEqual(items.map((i) => i.symbol), ['<i>P4</i>', 'P3', 'P2', 'P1']);
        assert.equal(items[0].className, 'pattern-item new-row', 'the newest flashes');
        assert.equal(items[1].className, 'pattern-item');
        assert.deepEqual(parts(3), ['P1', '\u25b2', 'bull flag', '@$4.50', 'B', '09:30:05']);
        assert.deepEqual(classes(3), ['pattern-symbol', 'pattern-direction long', 'pattern-type', 'pattern-price',
            'pattern-tier tier-b', 'pattern-time']);
        assert.deepEqual(parts(2).slice(1, 5), ['\u25bc', 'double top break', '@$4.50', 'F']);
        assert.deepEqual(classes(2).filter((c) => /direction|tier/.test(c)), ['pattern-direction short', 'pattern-tier tier-fade']);
        assert.deepEqual(parts(1).slice(1, 5), ['\u25cf', 'bull flag', '@$0.00', 'C']);
        assert.deepEqual(classes(1).filter((c) => /direction|tier/.test(c)), ['pattern-direction neutral', 'pattern-tier tier-c']);
        assert.deepEqual(parts(0).slice(0, 5), ['<i>P4</i>', '\u25cf', 'unknown', '@$3.00', 'C']);
        const injected = await h.page(`() => document.querySelectorAll('#pattern-list i').length`);
        assert.equal(injected, 0, 'record texts are escaped');
    });

    test('the flash goes after 1000 ms and the list keeps the newest 100', async () => {
        const many = Array.from({ length: 101 }, (_, i) => pattern({ symbol: `S${i}` }));
        await emitAll('new-pattern', many);
        const state = await h.module(`(mod) => ({ count: mod.patternAlerts.length,
            first: mod.patternAlerts[0].symbol, last: mod.patternAlerts[99].symbol })`);
        assert.deepEqual(state, { count: 100, first: 'S100', last: 'S1' });
        await h.page(`(fake) => fake.clock.tick(999)`);
        assert.equal(await h.page(`() => document.querySelectorAll('#pattern-list .new-row').length`), 1);
        await h.page(`(fake) => fake.clock.tick(1)`);
        assert.equal(await h.page(`() => document.querySelectorAll('#pattern-list .new-row').length`), 0);
    });

    test('the pattern filter narrows to the selected symbols only while it is on', async () => {
        await h.module(`(mod) => { mod.patternAlerts.length = 0; mod.renderPatternList(); }`);
        await emitAll('new-pattern', [pattern({ symbol: 'ABCD' }), pattern({ symbol: 'WXYZ' }), pattern({ symbol: 'QQQ' })]);
        const shown = () => h.page(`() => Array.from(document.querySelectorAll('#pattern-list .pattern-item'), (i) => i.dataset.symbol)`);
        assert.deepEqual(await shown(), ['QQQ', 'WXYZ', 'ABCD'], 'nothing selected: all');
        await h.page(`() => document.querySelector('#symbol-list .symbol-item[data-symbol="ABCD"]').click()`);
        await h.page(`(fake) => fake.resolveNext('fetch_news_for_symbols', [])`);
        await h.page(NEXT_FRAMES);
        assert.deepEqual(await shown(), ['ABCD'], 'filter on, ABCD selected');
        await h.page(`() => document.getElementById('filter-patterns-by-symbol').click()`);
        assert.deepEqual(await shown(), ['QQQ', 'WXYZ', 'ABCD'], 'filter off');
        const saved = await h.page(`(fake) => fake.callsOf('update_settings').at(-1).args.settings.filter_patterns_by_symbol`);
        assert.equal(saved, false, 'the switch is saved');
    });
});

describe('news pane', () => {
    before(async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'ABCD' }), alertRow({ symbol: 'WXYZ' })] });
    });

    test('articles as they arrive: badge, symbols, headline and time', async () => {
        await emitAll('new-news', [
            article('n1', { source: 'Benzinga', symbols: ['A', 'B', 'C', 'D', 'E'] }),
            article('n2', { source: 'Reuters', timestamp: '', created_at: '2025-01-15T15:00:00Z' }),
            article('n3', { source: '', headline: '<img src=x onerror=alert(1)>' }),
            article('n4', { source: 'Fly On The Wall', headline: null, timestamp: 'garbage' }),
            article('n5', { source: 'ibkr-djnl' }),
        ]);
        const items = await h.page(NEWS_ITEMS);
        assert.deepEqual(items.map((i) => i.id), ['n5', 'n4', 'n3', 'n2', 'n1']);
        assert.equal(items[0].className, 'news-item new-row');
        const byId = Object.fromEntries(items.map((i) => [i.id, i.parts]));
        assert.deepEqual(byId.n1, [['news-source-badge bz', 'BZ'], ['news-symbols', 'A, B, C'],
            ['news-headline', 'Headline n1'], ['news-time', '2025-01-15 09:30:05']]);
        assert.deepEqual(byId.n2[0], ['news-source-badge', 'REU']);
        assert.equal(byId.n2[3][1], '2025-01-15 10:00:00', 'created_at stands in for an empty timestamp');
        assert.deepEqual(byId.n3[0], ['news-source-badge', 'UNK']);
        assert.equal(byId.n3[2][1], '<img src=x onerror=alert(1)>');
        assert.deepEqual([byId.n4[0], byId.n4[2][1], byId.n4[3][1]], [['news-source-badge fly', 'FLY'], '', '']);
        assert.deepEqual(byId.n5[0], ['news-source-badge dj', 'DJ']);
        assert.equal(await h.page(`() => document.querySelectorAll('#news-list img').length`), 0);
    });

    test('source names and provider codes', async () => {
        const sources = [
            ['benzinga', 'bz', 'BZ'], ['IBKR-BZ', 'bz', 'BZ'], ['Dow Jones', 'dj', 'DJ'], ['dowjones', 'dj', 'DJ'],
            ['fly', 'fly', 'FLY'], ['alpaca', 'alp', 'ALP'], ['reuters', '', 'REU'], ['ab', '', 'AB'],
            ['', '', 'UNK'], [null, '', 'UNK'],
        ];
        const codes = [['BZ', 'ibkr-bz'], ['dj-rtg', 'ibkr-djnl'], ['DJ-N', 'ibkr-djnl'], ['DJ-RTS', 'ibkr-djnl'],
            ['fly', 'ibkr-fly'], ['XYZ', 'XYZ'], ['', 'ibkr'], [null, 'ibkr']];
        const result = await h.module(`(mod, fake, sources, codes) => ({
            sources: sources.map(([s]) => [mod.getNewsSourceClass(s), mod.getShortSourceName(s)]),
            codes: codes.map(([c]) => mod.providerCodeToSource(c)) })`, sources, codes);
        sources.forEach(([s, cls, text], i) => assert.deepEqual(result.sources[i], [cls, text], `source ${s}`));
        codes.forEach(([c, source], i) => assert.equal(result.codes[i], source, `code ${c}`));
    });

    test('the live list keeps the newest 200', async () => {
        const many = Array.from({ length: 201 }, (_, i) => article(`m${i}`));
        await emitAll('new-news', many);
        const state = await h.module(`(mod) => [mod.newsArticles.length, mod.newsArticles[0].article_id, mod.newsArticles[199].article_id]`);
        assert.deepEqual(state, [200, 'm200', 'm1']);
    });

    test('pause holds articles back and resume puts them on top', async () => {
        await h.module(`(mod) => { mod.newsArticles.length = 0; mod.renderNewsList(); }`);
        await emitAll('new-news', [article('old')]);
        await h.page(`() => document.getElementById('pause-news').click()`);
        await emitAll('new-news', [article('p1'), article('p2'), article('p3')]);
        const label = () => h.page(`() => document.getElementById('pause-news').nextElementSibling.textContent`);
        const ids = async () => (await h.page(NEWS_ITEMS)).map((i) => i.id);
        assert.equal(await label(), 'Pause (3)');
        assert.deepEqual(await ids(), ['old']);
        await h.page(`() => document.getElementById('pause-news').click()`);
        assert.equal(await label(), 'Pause');
        assert.deepEqual(await ids(), ['p3', 'p2', 'p1', 'old']);
        assert.equal((await h.page(NEWS_ITEMS))[0].className, 'news-item', 'a resume does not flash');
    });

    test('the news filter, the symbol news and its loading state', async () => {
        await h.module(`(mod) => { mod.newsArticles.length = 0; mod.renderNewsList(); }`);
        await emitAll('new-news', [article('a1', { symbols: ['ABCD'] }), article('w1', { symbols: ['WXYZ'] }),
            article('x1', { symbols: ['OTHER', 'ABCD'] })]);
        const ids = async () => (await h.page(NEWS_ITEMS)).map((i) => i.id);
        await h.page(`() => document.querySelector('#symbol-list .symbol-item[data-symbol="ABCD"]').click()`);
        const loading = await h.page(NEWS_ITEMS);
        assert.deepEqual(loading.map((i) => [i.className, i.parts.length]), [['news-loading', 0]]);
        assert.equal(await h.page(`() => document.querySelector('#news-list').textContent`), 'Loading news...');

        const five = Array.from({ length: 5 }, (_, i) => article(`s${i}`, { symbols: ['ZZZ'] }));
        await h.page(`(fake, five) => fake.resolveNext('fetch_news_for_symbols', five)`, five);
        await h.page(NEXT_FRAMES);
        assert.deepEqual(await ids(), ['s0', 's1', 's2', 's3', 's4'], 'the symbol news as they came');

        // Another click on the same symbol deselects it; a new selection with an empty reply.
        await h.page(`() => document.querySelector('#symbol-list .symbol-item[data-symbol="ABCD"]').click()`);
        await h.page(`() => document.querySelector('#symbol-list .symbol-item[data-symbol="ABCD"]').click()`);
        await h.page(`(fake) => fake.resolveNext('fetch_news_for_symbols', [])`);
        await h.page(NEXT_FRAMES);
        assert.deepEqual(await ids(), ['x1', 'a1'], 'empty reply: live articles naming ABCD');
        await h.page(`() => document.getElementById('filter-news-by-symbol').click()`);
        assert.deepEqual(await ids(), ['x1', 'w1', 'a1'], 'filter off: all live articles');
        await h.page(`() => document.getElementById('filter-news-by-symbol').click()`);
        await h.page(`() => document.getElementById('clear-symbols-btn').click()`);
        await h.page(NEXT_FRAMES);
    });

    test('arrow keys walk the live list with wrap-around; Enter opens the selection', async () => {
        await h.module(`(mod) => { mod.newsArticles.length = 0; mod.renderNewsList(); }`);
        await emitAll('new-news', [article('k3'), article('k2'), article('k1')]);
        const press = (key) => h.page(`(fake, key) => {
            const list = document.getElementById('news-list');
            list.focus();
            const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
            list.dispatchEvent(event);
            return event.defaultPrevented;
        }`, key);
        const selected = () => h.page(`() => Array.from(document.querySelectorAll('#news-list .news-item.selected'), (i) => i.dataset.articleId)`);
        const steps = [['ArrowUp', 'k3'], ['ArrowDown', 'k1'], ['ArrowDown', 'k2'], ['ArrowUp', 'k1'], ['ArrowUp', 'k3'], ['ArrowDown', 'k1']];
        for (const [key, expected] of steps) {
            assert.equal(await press(key), true, `${key} suppresses its default`);
            assert.deepEqual(await selected(), [expected], `after ${key}`);
        }
        await h.page(`(fake) => fake.reply('fetch_article_content', { content: '<p>Body</p>', summary: null })`);
        await press('Enter');
        await h.waitFor(`() => document.getElementById('news-modal-content').textContent === 'Body'`, { message: 'the article' });
        const opened = await h.page(`(fake) => [fake.callsOf('fetch_article_content').at(-1).args,
            document.getElementById('news-modal').classList.contains('hidden'),
            document.getElementById('news-modal-headline').textContent]`);
        assert.deepEqual(opened, [{ articleId: 'k1' }, false, 'Headline k1']);
        await h.page(`() => document.getElementById('news-modal-close').click()`);
    });
});

describe('news contexts', () => {
    before(async () => {
        await openStarted(h, { alerts: [alertRow({ symbol: 'NEWS', timestamp: '2025-01-15T09:00:00-05:00' }),
            alertRow({ symbol: 'NEWS', timestamp: '2025-01-15T09:01:00-05:00' }), alertRow({ symbol: 'CALM' })] });
    });

    const context = (overrides = {}) => ({
        symbol: 'NEWS', timestamp: '2025-01-15T14:00:00Z', has_breaking_news: true, lookback_minutes: 30,
        keywords: ['FDA'], news_sentiment: 0.8,
        articles: [
            { provider: 'dj-rtg', article_id: 'c-late', headline: 'Late', article_time: '2025-01-15T14:10:00Z', matched_keywords: [] },
            { provider: 'BZ', article_id: 'c-early', headline: 'Early', article_time: '2025-01-15T14:05:00Z', matched_keywords: [] },
            { provider: 'FLY', article_id: 'known', headline: 'Known', article_time: '2025-01-15T14:07:00Z', matched_keywords: [] },
        ],
        ...overrides,
    });

    test('a context without breaking news changes nothing', async () => {
        await h.page(`(fake, c) => fake.emit('news-context', c)`, context({ has_breaking_news: false }));
        const state = await h.module(`(mod) => [mod.newsContextCache.size, mod.newsArticles.length,
            mod.alerts.filter((a) => a.has_breaking_news).length]`);
        assert.deepEqual(state, [0, 0, 0]);
    });

    test('a breaking context marks the stored alerts and adds its new articles as contract news', async () => {
        await emitAll('new-news', [article('known')]);
        await h.page(`(fake, c) => fake.emit('news-context', c)`, context());
        await h.page(NEXT_FRAMES);
        const state = await h.module(`(mod) => ({
            marked: mod.alerts.filter((a) => a.symbol === 'NEWS').map((a) => [a.has_breaking_news, a.news_headline,
                a.latest_news_ts, a.breaking_news_keywords, a.news_sentiment]),
            calm: mod.alerts.find((a) => a.symbol === 'CALM').has_breaking_news,
            cache: { ...mod.newsContextCache.get('NEWS'), received_at: typeof mod.newsContextCache.get('NEWS').received_at },
            news: mod.newsArticles.map((a) => [a.article_id, a.source, a.symbols, a.is_contract_news, a.has_content]),
            rowMarks: document.querySelectorAll('#alert-tbody .has-breaking-news').length,
        })`);
        const mark = [true, 'Late', '2025-01-15T14:10:00Z', ['FDA'], 0.8];
        assert.deepEqual(state.marked, [mark, mark]);
        assert.equal(state.calm, false);
        assert.deepEqual(state.cache, { headline: 'Late', article_time: '2025-01-15T14:10:00Z', keywords: ['FDA'],
            news_sentiment: 0.8, received_at: 'number' });
        assert.deepEqual(state.news, [
            ['c-late', 'ibkr-djnl', ['NEWS'], true, false],
            ['c-early', 'ibkr-bz', ['NEWS'], true, false],
            ['known', 'benzinga', ['ABCD'], null, null],
        ]);
        assert.ok(state.rowMarks >= 2, 'the table shows the marks');
        const items = await h.page(NEWS_ITEMS);
        assert.deepEqual(items.slice(0, 2).map((i) => [i.className.replace(' new-row', ''), i.parts[0][1]]),
            [['news-item contract-news', 'DJ'], ['news-item contract-news', 'BZ']]);
    });

    test('a paused pane counts context articles as known too', async () => {
        await h.page(`() => document.getElementById('pause-news').click()`);
        await h.page(`(fake, c) => fake.emit('news-context', c)`, context({ articles: [
            { provider: 'BZ', article_id: 'c-early', headline: 'Early', article_time: '2025-01-15T14:05:00Z' },
            { provider: 'BZ', article_id: 'fresh', headline: 'Fresh', article_time: '2025-01-15T14:20:00Z' }] }));
        await h.page(`(fake, c) => fake.emit('news-context', c)`, context({ articles: [
            { provider: 'BZ', article_id: 'fresh', headline: 'Fresh', article_time: '2025-01-15T14:20:00Z' }] }));
        const held = await h.module(`(mod) => mod.pausedNewsArticles.map((a) => a.article_id)`);
        assert.deepEqual(held, ['fresh']);
        await h.page(`() => document.getElementById('pause-news').click()`);
    });

    test('the cache marks later alerts for 60 minutes', async () => {
        const minutes = [[59, true], [60, true], [61, false]];
        for (const [age, marked] of minutes) {
            // The age and the page's reading of it on one instant: a clock that
            // moved on between the two would take the 60th minute past the limit.
            const result = await h.module(`(mod, fake, age) => {
                const now = Date.now();
                const realNow = Date.now;
                Date.now = () => now;
                try {
                    mod.newsContextCache.get('NEWS').received_at = now - age * 60000;
                    const alert = { symbol: 'NEWS', has_breaking_news: false, news_headline: 'old', news_sentiment: null };
                    mod.applyCachedNewsContext(alert);
                    return [alert.has_breaking_news, alert.news_headline];
                } finally {
                    Date.now = realNow;
                }
            }`, age);
            assert.deepEqual(result, marked ? [true, 'Fresh'] : [false, 'old'], `${age} minutes old`);
        }
        const live = await h.module(`(mod, fake, row) => {
            mod.newsContextCache.get('NEWS').received_at = Date.now();
            fake.emit('new-alert', row);
            return mod.alerts[0].symbol === 'NEWS' && mod.alerts[0].has_breaking_news && mod.alerts[0].news_headline;
        }`, alertRow({ symbol: 'NEWS', timestamp: '2025-01-15T09:30:00-05:00' }));
        assert.equal(live, 'Fresh', 'a live alert of that symbol is marked as it arrives');
    });
});

describe('news modal and its sanitiser', () => {
    before(async () => {
        await openStarted(h);
    });

    const open = (art) => h.module(`(mod, fake, art) => { mod.openNewsModal(art); return true; }`, art);
    const modal = () => h.page(`() => ({
        hidden: document.getElementById('news-modal').classList.contains('hidden'),
        headline: document.getElementById('news-modal-headline').textContent,
        source: [document.getElementById('news-modal-source').className, document.getElementById('news-modal-source').textContent],
        symbols: document.getElementById('news-modal-symbols').textContent,
        time: document.getElementById('news-modal-time').textContent,
        content: document.getElementById('news-modal-content').innerHTML,
        url: [document.getElementById('news-modal-url').getAttribute('href'), document.getElementById('news-modal-url').style.display],
    })`);

    test('content, summary, nothing and a failure', async () => {
        const cases = [
            { name: 'content', reply: { value: { content: '<p>Full</p>', summary: '<p>Short</p>' } }, summary: null, shows: '<p>Full</p>' },
            { name: 'summary only', reply: { value: { content: '', summary: '<b>Short</b>' } }, summary: null, shows: '<b>Short</b>' },
            { name: 'neither', reply: { value: { content: '', summary: '' } }, summary: null, shows: 'No content available.' },
            { name: 'failure with summary', reply: { error: 'API returned status 404' }, summary: '<em>Own</em>', shows: '<em>Own</em>' },
            { name: 'failure', reply: { error: 'API returned status 404' }, summary: null, shows: 'Failed to load content: API returned status 404' },
        ];
        for (const c of cases) {
            await open(article('m1', { source: 'Dow Jones', symbols: ['A', 'B', 'C', 'D'], summary: c.summary,
                url: 'https://news.example/a?b=1', headline: '' }));
            const during = await modal();
            assert.equal(during.content, 'Loading...', c.name);
            assert.equal(during.hidden, false);
            await h.page(`(fake, reply) => 'error' in reply ? fake.rejectNext('fetch_article_content', reply.error)
                : fake.resolveNext('fetch_article_content', reply.value)`, c.reply);
            await h.page(NEXT_FRAMES);
            const shown = await modal();
            assert.equal(shown.content, c.shows, c.name);
            assert.deepEqual([shown.headline, shown.source, shown.symbols, shown.time, shown.url],
                ['News Article', ['news-source-badge dj', 'DJ'], 'A, B, C, D', '2025-01-15 09:30:05',
                    ['https://news.example/a?b=1', '']], c.name);
        }
        const logged = await h.page(`(fake) => fake.logs.filter((l) => l.text.startsWith('Failed to fetch article content:')).length`);
        assert.equal(logged, 2);
    });

    test('the "Open Original" link only for web addresses', async () => {
        for (const url of [null, '', 'javascript:alert(1)', 'data:text/html,x', 'ftp://x.example/', '/relative']) {
            await open(article('u', { url }));
            assert.deepEqual((await modal()).url, [null, 'none'], String(url));
            await h.page(`(fake) => fake.resolveNext('fetch_article_content', { content: 'x' })`);
        }
    });

    test('hostile markup comes out without anything that runs', async () => {
        const hostile = [
            ['<p>ok<script>window.__pwned = 1</script></p>', '<p>ok</p>'],
            ['<img src="https://img.example/a.png" onerror="window.__pwned = 2" alt="A">',
                '<img src="https://img.example/a.png" alt="A">'],
            ['<a href="javascript:window.__pwned=3">x</a>', '<a>x</a>'],
            ['<a href=" JaVaScRiPt:window.__pwned=4">x</a>', '<a>x</a>'],
            ['<a href="java&#x09;script:window.__pwned=5">x</a>', '<a>x</a>'],
            ['<a href="data:text/html,<script>1</script>">x</a>', '<a>x</a>'],
            ['<a href="https://ok.example/p" onclick="window.__pwned=6" style="color:red">go</a>',
                '<a href="https://ok.example/p" target="_blank" rel="noopener noreferrer">go</a>'],
            ['<div onmouseover="x()"><span>kept <b>text</b></span></div>', 'kept <b>text</b>'],
            ['<iframe src="https://evil.example"></iframe><form><input name="a"></form>after', 'after'],
            ['<svg><script>window.__pwned=7</script><a href="https://x.example">s</a></svg>', ''],
            ['<style>body{display:none}</style><h2>Title</h2>', '<h2>Title</h2>'],
            // Parsed without scripting, the would-be tag stays the text of an attribute.
            ['<noscript><p title="</noscript><img src=x onerror=window.__pwned=8>"></p></noscript>',
                '<p title="&lt;/noscript&gt;&lt;img src=x onerror=window.__pwned=8&gt;"></p>'],
            ['<template><img src=x onerror=window.__pwned=9></template>t', 't'],
            ['<scr<script>ipt>window.__pwned=10</script>', 'ipt&gt;window.__pwned=10'],
            ['<math><mi><mglyph><style><img src=x onerror=window.__pwned=11>', ''],
            ['<ul><li>one</li></ul><hr><br><blockquote><code>c</code></blockquote><pre>p</pre><i>i</i><em>e</em><strong>s</strong><h6>h</h6>',
                '<ul><li>one</li></ul><hr><br><blockquote><code>c</code></blockquote><pre>p</pre><i>i</i><em>e</em><strong>s</strong><h6>h</h6>'],
            ['<img src="data:image/svg+xml,<svg onload=alert(1)>"><img src="x.png">', '<img><img>'],
            ['<!-- c --><p>&lt;script&gt;</p>', '<p>&lt;script&gt;</p>'],
        ];
        await h.page(`() => { delete window.__pwned; return true; }`);
        for (const [html, expected] of hostile) {
            await open(article('h', { summary: null }));
            await h.page(`(fake, html) => fake.resolveNext('fetch_article_content', { content: html })`, html);
            await h.page(NEXT_FRAMES);
            assert.equal((await modal()).content, expected, html);
        }
        await h.page(`() => new Promise((resolve) => setTimeout(resolve, 100))`);
        const pwned = await h.page(`(fake) => [window.__pwned === undefined ? null : window.__pwned, fake.errors]`);
        assert.deepEqual(pwned, [null, []], 'no hostile script ran');
    });

    test('a late reply for an earlier article is dropped; close button, backdrop and Escape close', async () => {
        await open(article('first', { headline: 'First' }));
        await open(article('second', { headline: 'Second' }));
        await h.page(`(fake) => {
            const [first, second] = fake.callsOf('fetch_article_content').slice(-2);
            fake.resolve(second.id, { content: 'second body' });
            return fake.resolve(first.id, { content: 'first body' });
        }`);
        await h.page(NEXT_FRAMES);
        assert.deepEqual([(await modal()).headline, (await modal()).content], ['Second', 'second body']);
        for (const closer of [`document.getElementById('news-modal-close').click()`,
            `document.querySelector('#news-modal .modal-backdrop').click()`,
            `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))`]) {
            await open(article('c'));
            await h.page(`(fake) => fake.resolveNext('fetch_article_content', { content: 'x' })`);
            await h.page(`() => { ${closer}; return true; }`);
            assert.equal((await modal()).hidden, true, closer);
        }
    });
});

describe('pane resizing', () => {
    const drag = (handle, from, to) => h.page(`(fake, handle, from, to) => {
        const el = document.getElementById(handle);
        el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: from[0], clientY: from[1] }));
        const dragging = el.classList.contains('dragging') && document.body.style.cursor;
        document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: to[0], clientY: to[1] }));
        document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: to[0], clientY: to[1] }));
        const panes = document.getElementById('bottom-panes').getBoundingClientRect();
        const news = document.getElementById('news-pane').getBoundingClientRect();
        return { dragging, height: panes.height, total: panes.width, news: news.width,
            after: el.classList.contains('dragging') || document.body.style.cursor !== '' };
    }`, handle, from, to);
    const lastSaved = () => h.page(`(fake) => fake.callsOf('update_settings').at(-1).args.settings`);

    test('saved sizes apply at start-up and drags stay within the limits', async () => {
        await openStarted(h, { settings: settingsRecord({ bottom_panes_height: 250, pattern_pane_ratio: 0.5 }) });
        const start = await drag('resize-handle-h', [500, 500], [500, 500]);
        assert.equal(start.height, 250);
        assert.ok(Math.abs(start.news - (start.total - 4) / 2) < 1, 'an even split');
        assert.equal(start.dragging, 'ns-resize');
        assert.equal(start.after, false);
        const even = await lastSaved();
        assert.equal(even.bottom_panes_height, 250, 'a press without movement saves');
        assert.ok(Math.abs(even.pattern_pane_ratio - 0.5) < 0.002);
        assert.equal(even.api_key, 'secret-key-1', 'the whole record goes out');

        const up = await drag('resize-handle-h', [500, 500], [500, 0]);
        assert.equal(up.height, 600);
        const down = await drag('resize-handle-h', [500, 100], [500, 790]);
        assert.equal(down.height, 100);
        assert.equal((await lastSaved()).bottom_panes_height, 100);

        const wide = await drag('resize-handle-v', [600, 700], [0, 700]);
        assert.equal(wide.dragging, 'ew-resize');
        const before = wide.news;
        assert.ok(wide.total - wide.news - 4 >= 100, 'the pattern pane keeps 100 pixels');
        const narrow = await drag('resize-handle-v', [600, 700], [1200, 700]);
        assert.ok(narrow.news >= 100 && narrow.news < before, `news width ${narrow.news}`);
        const saved = await lastSaved();
        assert.ok(Math.abs(saved.pattern_pane_ratio - (narrow.total - narrow.news - 4) / (narrow.total - 4)) < 1e-6);
        const current = await h.module(`(mod) => [mod.currentSettings.bottom_panes_height, mod.currentSettings.pattern_pane_ratio]`);
        assert.deepEqual(current, [saved.bottom_panes_height, saved.pattern_pane_ratio]);
    });

    test('a failed save keeps the sizes on screen and the old record', async () => {
        await openStarted(h, { replies: { update_settings: { error: 'disk full' } } });
        const moved = await drag('resize-handle-h', [500, 500], [500, 400]);
        assert.equal(moved.height, 300);
        await h.page(NEXT_FRAMES);
        const state = await h.module(`(mod, fake) => [mod.currentSettings.bottom_panes_height,
            fake.logs.filter((l) => l.text === 'Failed to save resize settings: disk full').length]`);
        assert.deepEqual(state, [null, 1]);
    });
});
