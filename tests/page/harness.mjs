// Runs the page in WebKitGTK itself: WebKitWebDriver drives the MiniBrowser of
// libwebkit2gtk-4.1 under Xvfb, against the test server on 127.0.0.1. One
// browser session serves a whole test file.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Builder, Capabilities } from 'selenium-webdriver';
import { startServer } from './server.mjs';

const DRIVER = process.env.WEBKIT_WEBDRIVER || '/usr/bin/WebKitWebDriver';
// The page's clock reads local time in a zone with an offset and summer time,
// so a formatter that slips into UTC shows.
export const TEST_TIME_ZONE = 'America/New_York';
export const WINDOW = { width: 1200, height: 800 };

function miniBrowserPath() {
    if (process.env.WEBKIT_MINIBROWSER) {
        return process.env.WEBKIT_MINIBROWSER;
    }
    const listing = spawnSync('dpkg', ['-L', 'libwebkit2gtk-4.1-0'], { encoding: 'utf8' });
    const found = (listing.stdout || '').split('\n').find((line) => /\/MiniBrowser$/.test(line));
    return found || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
}

export function artifactsDir() {
    const dir = process.env.PAGE_TEST_ARTIFACTS || path.join(os.tmpdir(), 'vornhale-page-artifacts');
    mkdirSync(dir, { recursive: true });
    return dir;
}

async function freePort() {
    return new Promise((resolve, reject) => {
        const probe = net.createServer();
        probe.once('error', reject);
        probe.listen(0, '127.0.0.1', () => {
            const { port } = probe.address();
            probe.close(() => resolve(port));
        });
    });
}

// Xvfb picks a free display itself and writes its number to the pipe.
async function startXvfb() {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2048x1400x24', '-nolisten', 'tcp'], {
        stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const display = await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 10000);
        let text = '';
        child.stdio[3].on('data', (chunk) => {
            text += chunk;
            if (text.includes('\n')) {
                clearTimeout(timer);
                resolve(`:${text.trim()}`);
            }
        });
        child.once('exit', (code) => {
            clearTimeout(timer);
            reject(new Error(`Xvfb exited with ${code}: ${stderr}`));
        });
    });
    return { child, display };
}

async function waitForDriver(port, driverProcess) {
    const deadline = Date.now() + 10000;
    while (Date.now() < deadline) {
        if (driverProcess.exitCode !== null) {
            throw new Error(`WebKitWebDriver exited with ${driverProcess.exitCode}`);
        }
        try {
            const reply = await fetch(`http://127.0.0.1:${port}/status`);
            if (reply.ok) {
                return;
            }
        } catch (error) {
            // not listening yet
        }
        await sleep(50);
    }
    throw new Error('WebKitWebDriver did not answer within 10 s');
}

function stopProcess(child) {
    if (!child || child.exitCode !== null || child.signalCode !== null) {
        return Promise.resolve();
    }
    return new Promise((resolve) => {
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            resolve();
        }, 3000);
        child.once('exit', () => {
            clearTimeout(timer);
            resolve();
        });
        child.kill('SIGTERM');
    });
}

export class PageHarness {
    static async start() {
        const harness = new PageHarness();
        try {
            await harness.#start();
        } catch (error) {
            await harness.stop();
            throw error;
        }
        return harness;
    }

    async #start() {
        this.server = await startServer();
        const env = { ...process.env, TZ: TEST_TIME_ZONE, LANG: 'C.UTF-8', NO_AT_BRIDGE: '1' };
        if (!env.DISPLAY) {
            this.xvfb = await startXvfb();
            env.DISPLAY = this.xvfb.display;
        }
        const port = await freePort();
        this.driverProcess = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
            env,
            stdio: ['ignore', 'ignore', 'pipe'],
        });
        this.driverLog = '';
        this.driverProcess.stderr.on('data', (chunk) => {
            this.driverLog = (this.driverLog + chunk).slice(-20000);
        });
        await waitForDriver(port, this.driverProcess);
        this.driverPort = port;
        await this.newSession();
    }

    async newSession() {
        const capabilities = new Capabilities();
        capabilities.set('browserName', 'MiniBrowser');
        capabilities.set('webkitgtk:browserOptions', { binary: miniBrowserPath(), args: ['--automation'] });
        this.driver = await new Builder()
            .usingServer(`http://127.0.0.1:${this.driverPort}`)
            .withCapabilities(capabilities)
            .build();
        await this.driver.manage().setTimeouts({ script: 10000, pageLoad: 15000 });
        await this.setInnerSize(WINDOW.width, WINDOW.height);
    }

    async sessionLost() {
        try {
            await this.driver.getTitle();
            return false;
        } catch (error) {
            return true;
        }
    }

    async stop() {
        try {
            await this.driver?.quit();
        } catch (error) {
            // the browser may already be gone
        }
        await stopProcess(this.driverProcess);
        await stopProcess(this.xvfb?.child);
        await this.server?.close();
    }

    // Sets the window so that the page's viewport has the given size. On a
    // loaded machine the engine has been seen to report the old viewport for
    // a moment after the window took its new size, so each figure is read
    // until two readings agree.
    async setInnerSize(width, height) {
        const window = this.driver.manage().window();
        const viewport = async () => {
            let last = await this.driver.executeScript('return [window.innerWidth, window.innerHeight];');
            for (let reading = 0; reading < 20; reading++) {
                await sleep(50);
                const now = await this.driver.executeScript('return [window.innerWidth, window.innerHeight];');
                if (now[0] === last[0] && now[1] === last[1]) {
                    return now;
                }
                last = now;
            }
            return last;
        };
        await window.setRect({ width, height });
        for (let attempt = 0; attempt < 5; attempt++) {
            const inner = await viewport();
            if (inner[0] === width && inner[1] === height) {
                return;
            }
            const rect = await window.getRect();
            await window.setRect({ width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
        }
        throw new Error(`the page's viewport did not take the size ${width} x ${height}`);
    }

    // Loads the page with a fresh fake bridge. `setup` is the fake's set-up
    // (replies, failListen, clock); the promise settles once main.js has run.
    // On a machine loaded by other test programs the engine's web process has
    // been seen to die while a page loads; that loses the whole session, so a
    // fresh one is started once, and the second failure is reported.
    async open(setup = {}) {
        const query = encodeURIComponent(JSON.stringify(setup));
        for (let attempt = 0; ; attempt++) {
            try {
                await this.driver.get(`${this.server.url}/index.html?harness=${query}`);
                await this.module('() => true');
                return;
            } catch (error) {
                if (attempt > 0 || !(await this.sessionLost())) {
                    throw error;
                }
                process.stderr.write(`page harness: the browser session was lost (${error.name}: ${error.message}); `
                    + 'starting a new one\n');
                try {
                    await this.driver.quit();
                } catch (quitError) {
                    // already gone
                }
                await this.newSession();
            }
        }
    }

    // Runs `fnSource` (the text of a function, async allowed) in the page as
    // fn(mod, fake, ...args), with mod the page module and fake the bridge's
    // test side; returns its JSON-able result. The function's text travels as
    // script for the driver, which the page's policy does not govern.
    async module(fnSource, ...args) {
        const script = `
            const done = arguments[arguments.length - 1];
            const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
            import('/main.js')
                .then(async (mod) => ({ ok: await (${fnSource})(mod, window.__shellFake, ...args) }))
                .catch((error) => ({ error: String(error && error.stack || error) }))
                .then(done);`;
        const result = await this.driver.executeAsyncScript(script, ...args);
        if (result && Object.prototype.hasOwnProperty.call(result, 'error')) {
            throw new Error(`page: ${result.error}`);
        }
        return result ? result.ok : undefined;
    }

    // Same as module() without the page module, for plain DOM questions.
    async page(fnSource, ...args) {
        const script = `
            const done = arguments[arguments.length - 1];
            const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);
            Promise.resolve()
                .then(async () => ({ ok: await (${fnSource})(window.__shellFake, ...args) }))
                .catch((error) => ({ error: String(error && error.stack || error) }))
                .then(done);`;
        const result = await this.driver.executeAsyncScript(script, ...args);
        if (result && Object.prototype.hasOwnProperty.call(result, 'error')) {
            throw new Error(`page: ${result.error}`);
        }
        return result ? result.ok : undefined;
    }

    // Moves the page's fake clock on. The driver times its own scripts with the
    // page's timers, which the fake clock replaces, so one script call must move
    // the clock by less than the driver's 10 s script time-out.
    async tick(ms) {
        const STEP_MS = 5000;
        for (let left = ms; left > 0; left -= STEP_MS) {
            await this.page('(fake, step) => fake.clock.tick(step).then(() => true)', Math.min(STEP_MS, left));
        }
    }

    // Polls a page condition until it holds or the time is up.
    async waitFor(fnSource, { timeoutMs = 5000, message = 'condition' } = {}, ...args) {
        const deadline = Date.now() + timeoutMs;
        for (;;) {
            const value = await this.page(fnSource, ...args);
            if (value) {
                return value;
            }
            if (Date.now() > deadline) {
                throw new Error(`timed out waiting for ${message}`);
            }
            await sleep(25);
        }
    }

    async screenshot(name) {
        const png = await this.driver.takeScreenshot();
        const file = path.join(artifactsDir(), name);
        writeFileSync(file, Buffer.from(png, 'base64'));
        return file;
    }
}

export function requireEngine() {
    const missing = [DRIVER, miniBrowserPath()].filter((file) => !existsSync(file));
    if (missing.length > 0) {
        throw new Error(`page tests need ${missing.join(' and ')} (packages webkit2gtk-driver, libwebkit2gtk-4.1-0)`);
    }
}
