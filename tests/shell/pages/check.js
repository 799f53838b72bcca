// Shared by the shell's test pages: named checks, printed when they fail, and
// the shell's exit code from their outcome.
'use strict';
// The pages' own scripts use these.
/* exported check, checkTrue, finish, params, rejection */
const failures = [];
function same(a, b) {
  return a === b || (Number.isNaN(a) && Number.isNaN(b));
}
function check(name, actual, expected) {
  if (!same(actual, expected)) {
    failures.push(name);
    console.error('FAIL ' + name + ': got ' + JSON.stringify(actual) + ', expected ' + JSON.stringify(expected));
  }
}
function checkTrue(name, condition, detail) {
  if (!condition) {
    failures.push(name);
    console.error('FAIL ' + name + (detail === undefined ? '' : ': ' + JSON.stringify(detail)));
  }
}
// The error a promise rejects with, or null when it resolves.
async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  return null;
}
// Ends the shell: 0 when every check held.
function finish() {
  console.log(failures.length ? 'checks failed: ' + failures.join(', ') : 'all checks held');
  nerlo.exit(failures.length ? 1 : 0);
}
// The page's query parameters (ports the harness chose, the phase of a multi-step test).
const params = new URLSearchParams(location.search);
window.addEventListener('error', () => nerlo.exit(2));
