// Installs window.nerlo in a page the shell admits. Run by the script bridge
// with its native functions; returns the function that turns a pushed event
// into a nerlo-event on window.
(function (natives, names) {
    'use strict';
    // Texts that are not well-formed UTF-16 (a lone surrogate) cross as their
    // code units, since the engine's text conversion would replace them.
    const toUnits = (text) => {
        const units = new Uint16Array(text.length);
        for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
        return units;
    };
    const fromUnits = (units) => {
        let text = '';
        for (let i = 0; i < units.length; i += 8192) text += String.fromCharCode.apply(null, units.subarray(i, i + 8192));
        return text;
    };
    const exact = (value) => (typeof value === 'string' && !value.isWellFormed() ? toUnits(value) : value);
    const result = (value) => (value instanceof Uint16Array ? fromUnits(value) : value);

    const nerlo = {};
    names.forEach((name, i) => {
        const call = natives.calls[i];
        nerlo[name] = function (...args) {
            for (let j = 0; j < args.length; j++) args[j] = exact(args[j]);
            return result(call(...args));
        };
    });
    // Ends the shell with this exit code (test mode and automation alike).
    nerlo.exit = (code) => natives.exit(Number(code) | 0);
    // Data events of this server instance carry the message text as detail.data
    // (the message is then fetched already: GetData finds nothing).
    nerlo.attachEventData = (handle, on) => natives.attach(Number(handle) | 0, on ? 1 : 0);
    Object.freeze(nerlo);
    Object.defineProperty(window, 'nerlo', {value: nerlo, enumerable: true});

    const show = (value) => {
        if (typeof value === 'string') return value;
        if (value instanceof Error) return String(value.stack || value);
        try {
            const json = JSON.stringify(value);
            return json === undefined ? String(value) : json;
        } catch (e) {
            return String(value);
        }
    };
    ['log', 'info', 'warn', 'error', 'debug'].forEach((level, index) => {
        const original = console[level];
        console[level] = function (...args) {
            natives.log(index, exact(args.map(show).join(' ')));
            return original.apply(console, args);
        };
    });
    window.addEventListener('error', (e) =>
        natives.log(3, exact('uncaught ' + e.message + ' (' + e.filename + ':' + e.lineno + ')')));
    window.addEventListener('unhandledrejection', (e) => natives.log(3, exact('unhandled rejection ' + show(e.reason))));

    return function (json) {
        window.dispatchEvent(new CustomEvent('nerlo-event', {detail: JSON.parse(json)}));
    };
})
