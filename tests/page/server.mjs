// Serves the page as the program's asset scheme does: ui/ under "/" (its
// modules under "/page/", the icon set left out), the chart library as
// "/lightweight-charts.js", the flags as "/flags/<code>.svg", and the
// content-security policy on the HTML page with the digests of the two
// top-level scripts and the page's inline script; the modules load under
// 'self'. The fake bridge goes in front of the page's scripts.

import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceRoot = path.resolve(here, '..', '..');
const uiDir = path.join(sourceRoot, 'ui');
const nodeModules = path.join(sourceRoot, 'node_modules');
const chartLibrary = path.join(nodeModules, 'lightweight-charts', 'dist',
    'lightweight-charts.standalone.production.js');
const flagDir = path.join(nodeModules, '@twemoji', 'svg');
const fakeShell = path.join(here, 'fake-shell.js');

export const BASE_POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";
export const FAKE_SHELL_PATH = '/__harness/fake-shell.js';

const CONTENT_TYPES = {
    '.html': 'text/html; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.svg': 'image/svg+xml',
    '.png': 'image/png',
    '.ico': 'image/x-icon',
};

export function digest(bytes) {
    return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The text between the tags of every script element that has text, line ends
// as line feeds: the same texts the build digests.
export function inlineScripts(html) {
    const texts = [];
    const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
    for (const match of html.matchAll(pattern)) {
        const text = match[2].replace(/\r\n?/g, '\n');
        if (text.length > 0) {
            texts.push(text);
        }
    }
    return texts;
}

export async function contentSecurityPolicy(html) {
    const scripts = [
        await readFile(path.join(uiDir, 'main.js')),
        await readFile(chartLibrary),
    ];
    const sources = ["'self'", ...scripts.map(digest), ...inlineScripts(html).map(digest)];
    return `${BASE_POLICY} script-src ${sources.join(' ')}`;
}

// "de" -> "1f1e9-1f1ea.svg"; the product's table keys only lower-case codes.
function flagFile(code) {
    if (!/^[a-z]{2}$/.test(code)) {
        return null;
    }
    const point = (c) => (0x1f1e6 + c.charCodeAt(0) - 'a'.charCodeAt(0)).toString(16);
    return path.join(flagDir, `${point(code[0])}-${point(code[1])}.svg`);
}

function resolveAsset(pathname) {
    if (pathname === '/lightweight-charts.js') {
        return chartLibrary;
    }
    if (pathname === FAKE_SHELL_PATH) {
        return fakeShell;
    }
    const flag = /^\/flags\/([^/]+)\.svg$/.exec(pathname);
    if (flag) {
        return flagFile(flag[1]);
    }
    const relative = pathname === '/' ? 'index.html' : pathname.slice(1);
    const file = path.resolve(uiDir, relative);
    if (!file.startsWith(uiDir + path.sep) || file.startsWith(path.join(uiDir, 'icons') + path.sep)) {
        return null;
    }
    return file;
}

export async function startServer() {
    const server = createServer(async (request, response) => {
        try {
            const url = new URL(request.url, 'http://127.0.0.1');
            const file = resolveAsset(decodeURIComponent(url.pathname));
            if (!file) {
                response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
                return;
            }
            let body;
            try {
                body = await readFile(file);
            } catch (error) {
                response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
                return;
            }
            const type = CONTENT_TYPES[path.extname(file)] || 'application/octet-stream';
            const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
            if (path.extname(file) === '.html') {
                const html = body.toString('utf8');
                headers['Content-Security-Policy'] = await contentSecurityPolicy(html);
                // The real shell injects its bridge as a user script ahead of
                // the document; here it is the first element of the head.
                body = Buffer.from(html.replace(/<head>/i, `<head><script src="${FAKE_SHELL_PATH}"></script>`));
            }
            response.writeHead(200, headers).end(body);
        } catch (error) {
            response.writeHead(500, { 'Content-Type': 'text/plain' }).end(String(error));
        }
    });
    await new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', resolve);
    });
    const { port } = server.address();
    return {
        port,
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((resolve) => {
            server.closeAllConnections?.();
            server.close(() => resolve());
        }),
    };
}
