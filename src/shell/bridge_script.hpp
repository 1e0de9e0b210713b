#pragma once

namespace vornhale::shell {

// The page side of the bridge, injected at document start into pages of the
// program's scheme. Commands go out through the script message handler
// "shell" with reply; the reply is "1" + result JSON or "0" + error text, so
// the page gets its rejection as a plain string. Events come in through the
// one delivery function, called with the JSON text of the queued events.
inline constexpr const char* bridge_script = R"js((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const listeners = new Map();
  let nextId = 1;

  function invoke(command, args) {
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    let text = null;
    try {
      text = bytes ? null : stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(stringify({ command: String(command), args: text, bytes })).then((answer) => {
      if (typeof answer !== 'string' || answer.length === 0) throw 'malformed answer from the shell';
      if (answer[0] === '1') return parse(answer.slice(1));
      throw answer.slice(1);
    });
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    const unlisten = () => {
      const set = listeners.get(name);
      if (set) set.delete(id);
    };
    return invoke('shell:event.listen', { event: name }).then(
      () => unlisten,
      (err) => { unlisten(); throw err; });
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const value = parse(payload);
    for (const handler of Array.from(set.values())) {
      try { handler(value); } catch (e) { console.error(e); }
    }
  }

  // One call carries every event queued since the last: a flat list of event
  // names and payload texts. A bad payload loses only its own event.
  function deliver(events) {
    const list = parse(events);
    for (let i = 0; i + 1 < list.length; i += 2) {
      try { dispatch(String(list[i]), String(list[i + 1])); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, 'shell', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, '__vornhaleShellDeliver', {
    value: deliver, writable: false, configurable: false, enumerable: false });
})();
)js";

}  // namespace vornhale::shell
