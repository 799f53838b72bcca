// Lint rules for the JavaScript sources (layout is prettier's, .prettierrc.json).
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['**/node_modules/', 'build*/', 'fuzz/corpus/'] },
  js.configs.recommended,
  {
    rules: {
      eqeqeq: 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_' }],
    },
  },
  // Pages and the scripts the shell runs inside them: classic browser scripts.
  // The shell's pages load nerlo.js (window.Nerlo) and get window.nerlo from the shell.
  {
    files: ['host/demo/**/*.js', 'shell/**/*.js', 'tests/shell/pages/**/*.js'],
    languageOptions: { sourceType: 'script', globals: { ...globals.browser } },
  },
  {
    files: ['shell/pages/**/*.js', 'tests/shell/pages/**/*.js'],
    languageOptions: { globals: { Nerlo: 'readonly', nerlo: 'readonly' } },
  },
  // Node programs of the tests: ws_client.js is CommonJS, the .mjs files are modules.
  {
    files: ['tests/e2e/**/*.js'],
    languageOptions: { sourceType: 'commonjs', globals: { ...globals.node } },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node } },
  },
  // The browser tests hand functions to the page, which runs them there.
  {
    files: ['tests/e2e/*.test.mjs', 'tests/shell/*.test.mjs'],
    languageOptions: { globals: { ...globals.browser } },
  },
];
