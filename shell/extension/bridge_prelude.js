// Installs window.nerlo in a page the shell admits. Run by the script bridge
// with its native functions before any script of the page, so the built-ins it
// keeps here are the engine's own; returns the function that turns a pushed
// event into a nerlo-event on window.
(function (natives, names, signatures, flags, maxPayload) {
    'use strict';
    const apply = Reflect.apply;
    const toNumber = Number;
    const toText = String;
    const isInteger = Number.isInteger;
    const isWellFormed = String.prototype.isWellFormed;
    const charCodeAt = String.prototype.charCodeAt;
    const fromCharCode = String.fromCharCode;
    const subarray = Uint16Array.prototype.subarray;
    const U16 = Uint16Array;
    const RangeErr = RangeError;
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const Custom = CustomEvent;
    const dispatch = EventTarget.prototype.dispatchEvent;
    const Pledge = Promise;
    const Err = Error;
    const TypeErr = TypeError;
    const freeze = Object.freeze;
    const mapGet = Map.prototype.get;
    const mapSet = Map.prototype.set;
    const mapDelete = Map.prototype.delete;
    const hasOwn = Object.prototype.hasOwnProperty;
    const page = window;

    // Texts that are not well-formed UTF-16 (a lone surrogate) cross as their
    // code units, since the engine's text conversion would replace them.
    const toUnits = (text) => {
        const units = new U16(text.length);
        for (let i = 0; i < text.length; i++) units[i] = apply(charCodeAt, text, [i]);
        return units;
    };
    const fromUnits = (units) => {
        let text = '';
        for (let i = 0; i < units.length; i += 8192)
            text += apply(fromCharCode, null, apply(subarray, units, [i, i + 8192]));
        return text;
    };
    const exact = (value) => (typeof value === 'string' && !apply(isWellFormed, value, []) ? toUnits(value) : value);
    const result = (value) => (value instanceof U16 ? fromUnits(value) : value);

    // Every argument becomes a primitive here, before the native call: a page's
    // valueOf or toString may call nerlo itself, or throw, and either is then
    // part of this call only.
    const argument = (name, position, kind, value) => {
        if (kind === 'text') return value === null || value === undefined ? null : exact(toText(value));
        if (kind === 'handle') return toNumber(value);
        if (value === undefined) return 0;
        const number = toNumber(value);
        if (!isInteger(number) || number < kind[0] || number > kind[1])
            throw new RangeErr(name + ': argument ' + (position + 1) + ' (' + kind[2] + ') must be an integer from ' +
                               kind[0] + ' to ' + kind[1] + ', not ' + number);
        return number;
    };

    // The page's arguments of export i as the primitives that cross.
    const values = (name, i, args) => {
        const signature = signatures[i];
        const out = [];
        let units = 0;
        for (let j = 0; j < signature.length; j++) {
            const value = argument(name, j, signature[j], args[j]);
            if (typeof value === 'string' || value instanceof U16) units += value.length;
            out[j] = value;
        }
        // Each unit takes two bytes, and no more than maxPayload cross in one call.
        if (units * 2 + 16 * signature.length + 8 > maxPayload)
            throw new RangeErr(name + ': the arguments take ' + units * 2 + ' bytes, more than the ' + maxPayload +
                               ' one call carries');
        return out;
    };

    const nerlo = {};
    const indexes = {__proto__: null};
    names.forEach((name, i) => {
        const call = natives.calls[i];
        indexes[name] = i;
        nerlo[name] = function (...args) {
            return result(apply(call, null, values(name, i, args)));
        };
    });

    // Calls whose outcome comes later, by call id; the shell settles each with an event.
    const pending = new Map();
    let nextCall = 1;
    const later = (start) =>
        new Pledge((resolve, reject) => {
            const id = nextCall++;
            apply(mapSet, pending, [id, {resolve, reject}]);
            try {
                start(id);
            } catch (error) {
                apply(mapDelete, pending, [id]);
                reject(error);
            }
        });
    // A database export (ndb_, not the Init) run on its instance's own thread in
    // the shell: a promise of what the synchronous export returns. The calls of
    // one instance run in the order they were made; a synchronous call on the
    // instance waits for them.
    nerlo.invoke = (name, ...args) =>
        later((id) => {
            const i = indexes[name];
            if (i === undefined) throw new TypeErr('nerlo.invoke: no export named ' + toText(name));
            const given = values(name, i, args);
            const call = [id, i];
            for (let j = 0; j < given.length; j++) call[j + 2] = given[j];
            apply(natives.invoke, null, call);
        });
    // A promise of every remaining row of the instance's result, as arrays of
    // texts (what ndb_GetFieldValue gives), fetched on the instance's thread.
    nerlo.fetchRows = (handle) => later((id) => natives.fetchRows(id, toNumber(handle)));
    // A promise that the window's page was saved as a PNG in file (test mode only); it resolves to file.
    nerlo.screenshot = (file) => later((id) => natives.screenshot(id, exact(toText(file))));
    // The values given with nerlo-shell --arg NAME=VALUE.
    nerlo.args = freeze(parse(result(natives.args())));
    // Ends the shell with this exit code; only a shell started with --test lets a page end it.
    const testMode = (flags & 1) !== 0;
    nerlo.exit = (code) => {
        if (!testMode) throw new Error('nerlo.exit: only a shell started with --test ends at a page\'s call');
        natives.exit(toNumber(code) | 0);
    };
    // Data events of this server instance carry the message text as detail.data
    // (the message is then fetched already: GetData finds nothing).
    nerlo.attachEventData = (handle, on) => natives.attach(toNumber(handle) | 0, on ? 1 : 0);
    Object.freeze(nerlo);
    Object.defineProperty(page, 'nerlo', {value: nerlo, enumerable: true, writable: false, configurable: false});

    const show = (value) => {
        if (typeof value === 'string') return value;
        if (value instanceof Error) return toText(value.stack || value);
        try {
            const json = stringify(value);
            return json === undefined ? toText(value) : json;
        } catch (e) {
            return toText(value);
        }
    };
    ['log', 'info', 'warn', 'error', 'debug'].forEach((level, index) => {
        const original = console[level];
        console[level] = function (...args) {
            natives.log(index, exact(args.map(show).join(' ')));
            return apply(original, console, args);
        };
    });
    page.addEventListener('error', (e) =>
        natives.log(3, exact('uncaught ' + e.message + ' (' + e.filename + ':' + e.lineno + ')')));
    page.addEventListener('unhandledrejection', (e) => natives.log(3, exact('unhandled rejection ' + show(e.reason))));

    return function (json) {
        const detail = parse(json);
        if (apply(hasOwn, detail, ['settle'])) {
            const call = apply(mapGet, pending, [detail.settle]);
            if (!call) return;
            apply(mapDelete, pending, [detail.settle]);
            if (apply(hasOwn, detail, ['error']))
                call.reject(new Err('nerlo: ' + detail.error));
            else
                call.resolve(detail.value);
            return;
        }
        apply(dispatch, page, [new Custom('nerlo-event', {detail})]);
    };
})
