// The bridge's side of every export, run in the bridge's own script world: no
// script of the page can see or change this world's objects and built-ins. The
// page's window.nerlo (page_hooks.js) forwards each call here with its
// arguments already primitive; returns, per export, the function that checks
// them and calls the native export (sync), and the one that checks them and
// hands them to invoke, the native that runs the export asynchronously under
// a call id (async).
(function (calls, invoke, names, signatures, maxPayload) {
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
  const exact = (value) => (value.isWellFormed() ? value : toUnits(value));
  const result = (value) => (value instanceof Uint16Array ? fromUnits(value) : value);

  const argument = (name, position, kind, value) => {
    if (kind === 'text') return value === null || value === undefined ? null : exact(String(value));
    if (kind === 'handle') return Number(value);
    if (value === undefined) return 0;
    const number = Number(value);
    if (!Number.isInteger(number) || number < kind[0] || number > kind[1])
      throw new RangeError(
        `${name}: argument ${position + 1} (${kind[2]}) must be an integer from ${kind[0]} to ${kind[1]}, not ${number}`,
      );
    return number;
  };

  // The page's arguments of export i as the primitives that cross.
  const values = (name, i, args) => {
    const signature = signatures[i];
    const out = [];
    let units = 0;
    for (let j = 0; j < signature.length; j++) {
      const value = argument(name, j, signature[j], args[j]);
      if (typeof value === 'string' || value instanceof Uint16Array) units += value.length;
      out.push(value);
    }
    // Each unit takes two bytes, and no more than maxPayload cross in one call.
    if (units * 2 + 16 * signature.length + 8 > maxPayload)
      throw new RangeError(
        name + ': the arguments take ' + units * 2 + ' bytes, more than the ' + maxPayload + ' one call carries',
      );
    return out;
  };

  return {
    sync: names.map(
      (name, i) =>
        (...args) =>
          result(calls[i](...values(name, i, args))),
    ),
    async: names.map((name, i) => (id, ...args) => {
      invoke(id, i, ...values(name, i, args));
    }),
  };
});
