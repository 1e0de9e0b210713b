// Stand-in for the shell's injected bridge, loaded before every page script by
// the test server. The test drives it through `window.__shellFake`.
//
// Set-up comes from the page address: ?harness=<JSON> with
//   replies:    { command: { value } | { error } }  answered automatically
//   failListen: { event: errorText }                 listen() rejects for these
//   clock:      { now: ms-or-date-text }             installs the fake clock
(function () {
    'use strict';

    let config = {};
    try {
        config = JSON.parse(new URLSearchParams(window.location.search).get('harness') || '{}') || {};
    } catch (error) {
        config = {};
    }

    const realSetTimeout = window.setTimeout.bind(window);
    const RealDate = window.Date;
    const realPerformanceNow = performance.now.bind(performance);

    function clone(value) {
        return value === undefined ? null : JSON.parse(JSON.stringify(value));
    }

    // ---- console and error capture ----

    const MAX_LOGS = 5000;
    const logs = [];
    const errors = [];
    const cspViolations = [];

    function describe(value) {
        if (typeof value === 'string') {
            return value;
        }
        if (value instanceof Error) {
            return value.message;
        }
        try {
            return JSON.stringify(value);
        } catch (error) {
            return String(value);
        }
    }

    for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
        const original = console[level].bind(console);
        console[level] = function (...args) {
            if (logs.length >= MAX_LOGS) {
                logs.shift();
            }
            logs.push({ level, text: args.map(describe).join(' '), args: args.map(describe) });
            original(...args);
        };
    }

    window.addEventListener('error', (event) => {
        errors.push(String(event.message || event.error));
    });
    window.addEventListener('unhandledrejection', (event) => {
        errors.push(`unhandled rejection: ${describe(event.reason)}`);
    });
    document.addEventListener('securitypolicyviolation', (event) => {
        cspViolations.push({ directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample });
    });

    // ---- clock ----

    const clock = {
        installed: false,
        nowMs: 0,
        monotonicMs: 0,
        timers: new Map(),
        nextTimerId: 1,
    };

    function installClock(start) {
        const startMs = typeof start === 'number' ? start : new RealDate(start).getTime();
        clock.installed = true;
        clock.nowMs = startMs;
        clock.monotonicMs = realPerformanceNow();

        class FakeDate extends RealDate {
            constructor(...args) {
                if (args.length === 0) {
                    super(clock.nowMs);
                } else {
                    super(...args);
                }
            }

            static now() {
                return clock.nowMs;
            }
        }
        window.Date = FakeDate;
        performance.now = () => clock.monotonicMs;

        const addTimer = (callback, delay, args, repeat) => {
            const id = clock.nextTimerId++;
            const interval = Math.max(0, Number(delay) || 0);
            clock.timers.set(id, { callback, args, repeat, interval, due: clock.monotonicMs + interval, id });
            return id;
        };
        window.setTimeout = (callback, delay, ...args) => addTimer(callback, delay, args, false);
        window.setInterval = (callback, delay, ...args) => addTimer(callback, delay, args, true);
        window.clearTimeout = (id) => clock.timers.delete(id);
        window.clearInterval = (id) => clock.timers.delete(id);
    }

    function nextDueTimer(limit) {
        let best = null;
        for (const timer of clock.timers.values()) {
            if (timer.due <= limit && (!best || timer.due < best.due || (timer.due === best.due && timer.id < best.id))) {
                best = timer;
            }
        }
        return best;
    }

    function settleMicrotasks() {
        return new Promise((resolve) => realSetTimeout(resolve, 0));
    }

    // Moves both clocks forward, firing each due timer at its own time and
    // letting promise work run between timers, as a real loop would.
    async function tick(ms) {
        if (!clock.installed) {
            throw new Error('fake clock not installed');
        }
        const end = clock.monotonicMs + ms;
        const MAX_FIRINGS = 100000;
        for (let fired = 0; fired < MAX_FIRINGS; fired++) {
            const timer = nextDueTimer(end);
            if (!timer) {
                break;
            }
            clock.nowMs += timer.due - clock.monotonicMs;
            clock.monotonicMs = timer.due;
            if (timer.repeat) {
                timer.due += Math.max(1, timer.interval);
            } else {
                clock.timers.delete(timer.id);
            }
            try {
                if (typeof timer.callback === 'function') {
                    timer.callback(...timer.args);
                }
            } catch (error) {
                errors.push(`timer: ${describe(error)}`);
            }
            await settleMicrotasks();
        }
        clock.nowMs += end - clock.monotonicMs;
        clock.monotonicMs = end;
        await settleMicrotasks();
    }

    if (config.clock && config.clock.now !== undefined) {
        installClock(config.clock.now);
    }

    // ---- commands ----

    const calls = [];
    const pending = new Map();
    const replies = Object.assign({}, config.replies || {});

    function settle(id, outcome) {
        const entry = pending.get(id);
        if (!entry) {
            return false;
        }
        pending.delete(id);
        if (Object.prototype.hasOwnProperty.call(outcome, 'error')) {
            entry.call.status = 'rejected';
            entry.call.error = String(outcome.error);
            entry.reject(String(outcome.error));
        } else {
            entry.call.status = 'resolved';
            entry.resolve(clone(outcome.value));
        }
        return true;
    }

    function invoke(command, args) {
        const call = { id: calls.length + 1, command, args: clone(args), status: 'pending' };
        calls.push(call);
        return new Promise((resolve, reject) => {
            pending.set(call.id, { resolve, reject, call });
            const auto = replies[command];
            if (auto) {
                Promise.resolve().then(() => settle(call.id, auto));
            }
        });
    }

    function oldestPending(command) {
        for (const entry of pending.values()) {
            if (entry.call.command === command) {
                return entry.call.id;
            }
        }
        return null;
    }

    // ---- events ----

    const listeners = [];
    const failListen = config.failListen || {};

    function listen(event, handler) {
        if (Object.prototype.hasOwnProperty.call(failListen, event)) {
            listeners.push({ event, handler, active: false, failed: true });
            return Promise.reject(String(failListen[event]));
        }
        const entry = { event, handler, active: true, failed: false };
        listeners.push(entry);
        return Promise.resolve(() => {
            entry.active = false;
        });
    }

    function emit(event, payload) {
        let delivered = 0;
        for (const entry of listeners.slice()) {
            if (entry.active && entry.event === event) {
                delivered++;
                try {
                    entry.handler(clone(payload));
                } catch (error) {
                    errors.push(`handler of ${event}: ${describe(error)}`);
                }
            }
        }
        return delivered;
    }

    Object.defineProperty(window, 'shell', {
        value: Object.freeze({ invoke, listen }),
        writable: false,
        configurable: false,
    });

    window.__shellFake = {
        config,
        calls,
        logs,
        errors,
        cspViolations,
        callsOf: (command) => calls.filter((c) => c.command === command),
        pendingCalls: () => Array.from(pending.values(), (e) => e.call),
        resolve: (id, value) => settle(id, { value }),
        reject: (id, error) => settle(id, { error }),
        resolveNext(command, value) {
            const id = oldestPending(command);
            return id !== null && settle(id, { value });
        },
        rejectNext(command, error) {
            const id = oldestPending(command);
            return id !== null && settle(id, { error });
        },
        reply(command, value) {
            replies[command] = { value };
        },
        fail(command, error) {
            replies[command] = { error };
        },
        clearReply(command) {
            delete replies[command];
        },
        emit,
        listenerEvents: () => listeners.filter((l) => !l.failed).map((l) => l.event),
        activeListeners: (event) => listeners.filter((l) => l.active && l.event === event).length,
        clock: {
            get installed() {
                return clock.installed;
            },
            now: () => clock.nowMs,
            pendingTimers: () => clock.timers.size,
            tick,
        },
        settleMicrotasks,
    };
})();
