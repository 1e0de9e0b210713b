// The test page's module: records what reaches it so the native test can read it back.
import { marker } from './lib/module.js';

window.moduleRan = marker === 'module';
window.mainRan = true;
window.received = { tick: [], text: [] };
window.listening = Promise.all([
    window.shell.listen('tick', (p) => window.received.tick.push(p)),
    window.shell.listen('text', (p) => window.received.text.push(p)),
]).then((unlistens) => { window.unlistenText = unlistens[1]; return true; });
window.shell.invoke('first_call', {}).then(() => window.shell.invoke('first_answer_seen', {}), () => {});
