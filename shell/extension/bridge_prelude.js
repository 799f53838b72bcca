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
      throw new RangeErr(
        `${name}: argument ${position + 1} (${kind[2]}) must be an integer from ${kind[0]} to ${kind[1]}, not ${number}`,
      );
    return number;
  };

  const nerlo = {};
  names.forEach((name, i) => {
    const call = natives.calls[i];
    const signature = signatures[i];
    nerlo[name] = function (...args) {
      const values = [];
      let units = 0;
      for (let j = 0; j < signature.length; j++) {
        const value = argument(name, j, signature[j], args[j]);
        if (typeof value === 'string' || value instanceof U16) units += value.length;
        values[j] = value;
      }
      // Each unit takes two bytes, and no more than maxPayload cross in one call.
      if (units * 2 + 16 * signature.length + 8 > maxPayload)
        throw new RangeErr(
          name + ': the arguments take ' + units * 2 + ' bytes, more than the ' + maxPayload + ' one call carries',
        );
      return result(apply(call, null, values));
    };
  });
  // Ends the shell with this exit code; only a shell started with --test lets a page end it.
  const testMode = (flags & 1) !== 0;
  nerlo.exit = (code) => {
    if (!testMode) throw new Error("nerlo.exit: only a shell started with --test ends at a page's call");
    natives.exit(toNumber(code) | 0);
  };
  // Data events of this server instance carry the message text as detail.data
  // (the message is then fetched already: GetData finds nothing).
  nerlo.attachEventData = (handle, on) => natives.attach(toNumber(handle) | 0, on ? 1 : 0);
  Object.freeze(nerlo);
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
      natives.log(index, exact(args.map(show).join(' ')));
      return apply(original, console, args);
    };
  });
  page.addEventListener('error', (e) =>
    natives.log(3, exact('uncaught ' + e.message + ' (' + e.filename + ':' + e.lineno + ')')),
  );
  page.addEventListener('unhandledrejection', (e) => natives.log(3, exact('unhandled rejection ' + show(e.reason))));

  return function (json) {
    apply(dispatch, page, [new Custom('nerlo-event', { detail: parse(json) })]);
  };
});
