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
  const Pledge = Promise;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const hasOwn = Object.prototype.hasOwnProperty;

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

  // Calls whose outcome comes later, by call id; the shell settles each with an event.
  const pending = new Map();
  let nextCall = 1;
  const later = (start) =>
    new Pledge((resolve, reject) => {
      const id = nextCall++;
      apply(mapSet, pending, [id, { resolve, reject }]);
      try {
        start(id);
      } catch (error) {
        apply(mapDelete, pending, [id]);
        reject(error);
      }
    });
  const indexes = { __proto__: null };
  for (let i = 0; i < names.length; i++) indexes[names[i]] = i;
  // A database export (ndb_, not the Init) run on its instance's own thread in
  // the shell: a promise of what the synchronous export returns. The calls of
  // one instance run in the order they were made; a synchronous call on the
  // instance waits for them.
  nerlo.invoke = (name, ...args) =>
    later((id) => {
      const i = typeof name === 'string' ? indexes[name] : undefined;
      if (i === undefined) throw new errors.TypeError('nerlo.invoke: no export named ' + toText(name));
      const call = [id, i];
      for (let j = 0; j < args.length; j++) call[j + 2] = args[j];
      apply(natives.invoke, null, call);
    });
  // A promise of every remaining row of the instance's result, as arrays of
  // texts (what ndb_GetFieldValue gives), fetched on the instance's thread.
  nerlo.fetchRows = (handle) => later((id) => natives.fetchRows(id, toNumber(handle)));
  // A promise that the window's page was saved as a PNG in file (test mode only); it resolves to file.
  nerlo.screenshot = (file) => later((id) => natives.screenshot(id, exact(toText(file))));
  // The values given with nerlo-shell --arg NAME=VALUE.
  nerlo.args = freeze(parse(natives.args()));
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
    dispatch: (json) => {
      const detail = parse(json);
      if (!apply(hasOwn, detail, ['settle'])) {
        apply(dispatch, page, [new Custom('nerlo-event', { detail })]);
        return;
      }
      const call = apply(mapGet, pending, [detail.settle]);
      if (!call) return;
      apply(mapDelete, pending, [detail.settle]);
      if (apply(hasOwn, detail, ['error'])) call.reject(new errors.Error('nerlo: ' + detail.error));
      else call.resolve(detail.value);
    },
    // An error of the bridge's world becomes one of the page's own.
    raise: (name, message) => {
      throw new (errors[name] || errors.Error)(message);
    },
    text: toText,
    number: toNumber,
  });
});
