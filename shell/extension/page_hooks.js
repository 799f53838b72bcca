// What an admitted page's own world gets, run before any script of the page, so
// the built-ins kept here are the engine's own: window.nerlo, a frozen object of
// native functions that forward to the bridge's world (bridge_prelude.js), the
// console and error hooks, and the pieces the bridge calls back: the event
// dispatcher, the error raiser and the conversions of a page's objects.
(function (forwards, names, natives, flags) {
  'use strict';
  const apply = Reflect.apply;
  const toNumber = Number;
  const toText = String;
  const isWellFormed = String.prototype.isWellFormed;
  const charCodeAt = String.prototype.charCodeAt;
  const U16 = Uint16Array;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const freeze = Object.freeze;
  const Custom = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const errors = { __proto__: null, RangeError, TypeError, Error };
  const page = window;

  // A console line that is not well-formed UTF-16 crosses as its code units.
  const exact = (text) => {
    if (apply(isWellFormed, text, [])) return text;
    const units = new U16(text.length);
    for (let i = 0; i < text.length; i++) units[i] = apply(charCodeAt, text, [i]);
    return units;
  };

  const nerlo = {};
  for (let i = 0; i < names.length; i++) nerlo[names[i]] = forwards[i];
  // Ends the shell with this exit code; only a shell started with --test lets a page end it.
  const testMode = (flags & 1) !== 0;
  nerlo.exit = (code) => {
    if (!testMode) throw new Error("nerlo.exit: only a shell started with --test ends at a page's call");
    natives.exit(toNumber(code) | 0);
  };
  // Data events of this server instance carry the message text as detail.data
  // (the message is then fetched already: GetData finds nothing).
  nerlo.attachEventData = (handle, on) => natives.attach(toNumber(handle) | 0, on ? 1 : 0);
  freeze(nerlo);
  Object.defineProperty(page, 'nerlo', { value: nerlo, enumerable: true, writable: false, configurable: false });

  const show = (value) => {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return toText(value.stack || value);
    try {
      const json = stringify(value);
      return json === undefined ? toText(value) : json;
    } catch {
      return toText(value);
    }
  };
  ['log', 'info', 'warn', 'error', 'debug'].forEach((level, index) => {
    const original = console[level];
    console[level] = function (...args) {
      let line = '';
      for (let i = 0; i < args.length; i++) line += (i ? ' ' : '') + show(args[i]);
      natives.log(index, exact(line));
      return apply(original, console, args);
    };
  });
  page.addEventListener('error', (e) =>
    natives.log(3, exact('uncaught ' + e.message + ' (' + e.filename + ':' + e.lineno + ')')),
  );
  page.addEventListener('unhandledrejection', (e) => natives.log(3, exact('unhandled rejection ' + show(e.reason))));

  return freeze({
    dispatch: (json) => apply(dispatch, page, [new Custom('nerlo-event', { detail: parse(json) })]),
    // An error of the bridge's world becomes one of the page's own.
    raise: (name, message) => {
      throw new (errors[name] || errors.Error)(message);
    },
    text: toText,
    number: toNumber,
  });
});
