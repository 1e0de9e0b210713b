// The page's one way to the native side: commands and events through the
// `window.shell` object that the shell injects before any page script runs.

const shell = window.shell;

// Commands always travel with an argument object, even when they take none.
export function invoke(command, args = {}) {
    return shell.invoke(command, args);
}

export function listen(event, handler) {
    return shell.listen(event, handler);
}
