// The client matrix's cases through Node: node node_client.mjs ws PORT (the
// npm package pinned in tests/e2e) or node --experimental-websocket
// node_client.mjs builtin PORT (Node's own WebSocket, which has no ping).
// One line per case: "CASE ok", "CASE ok: what happened", "CASE n/a: why" or
// "CASE fail: what".
import { createRequire } from 'node:module';
import { once } from 'node:events';

const [mode, port] = process.argv.slice(2);
const url = `ws://127.0.0.1:${port}/`;
const ECHO_TEXTS = [
  ['ascii', 'Hello, echo!'],
  ['korean', '안녕하세요, 세계'],
  ['emoji', '😀 🎉 👩‍💻'],
];
const LARGE_TEXT = '0123456789abcdef'.repeat(1 << 16);
const [CLOSE_CODE, CLOSE_REASON] = [4000, 'bye now'];

const [BINARY, AFTER_BINARY, DROPPED] = [new Uint8Array([1, 2, 3]), 'after binary', 'dropped, no answer'];
const [SUBPROTOCOL, CLIENT_FAILS, OPENS_WITHOUT] = ['chat', 'the client fails the connection', 'opens, none chosen'];

const report = (name, passed, detail = 'wrong answer', what = '') =>
  console.log(`${name} ${passed ? (what ? 'ok: ' + what : 'ok') : 'fail: ' + detail}`);

// The browser-style API: events on the socket, messages as strings.
function browserStyle(socket) {
  const queue = [];
  const waiting = [];
  socket.addEventListener('message', (e) => (waiting.length ? waiting.shift()(e.data) : queue.push(e.data)));
  const next = () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
  const closed = new Promise((r) => socket.addEventListener('close', (e) => r(e)));
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve);
    socket.addEventListener('error', (e) => reject(new Error(e.message || 'error')));
  });
  return { next, closed, opened };
}

async function run(makeSocket, ping) {
  const socket = makeSocket();
  const s = browserStyle(socket);
  await s.opened;
  report('connect', true);
  for (const [name, text] of [...ECHO_TEXTS, ['1mib', LARGE_TEXT]]) {
    socket.send(text);
    report(name, (await s.next()) === text);
  }
  socket.send(BINARY);
  socket.send(AFTER_BINARY);
  const answer = await s.next();
  report('binary', answer === AFTER_BINARY, String(answer), DROPPED);
  if (ping) await ping(socket);
  else console.log('ping n/a: the API has no ping');
  socket.close(CLOSE_CODE, CLOSE_REASON);
  const close = await s.closed;
  report('close', close.code === CLOSE_CODE && close.reason === CLOSE_REASON, `${close.code} ${close.reason}`);

  const asking = makeSocket([SUBPROTOCOL]);
  const a = browserStyle(asking);
  try {
    await a.opened;
    report('subprotocol', asking.protocol === '', `the server chose ${asking.protocol}`, OPENS_WITHOUT);
    asking.close();
    await a.closed;
  } catch {
    report('subprotocol', true, '', CLIENT_FAILS);
  }

  const second = makeSocket();
  const t = browserStyle(second);
  await t.opened;
  console.log('server-close waiting');
  const end = await t.closed;
  report('server-close', end.code === 1006, `${end.code}`);
}

if (mode === 'ws') {
  const WebSocket = createRequire(new URL('../../e2e/package.json', import.meta.url))('ws');
  await run(
    (protocols) => new WebSocket(url, protocols),
    async (socket) => {
      socket.ping('matrix');
      const [data] = await once(socket, 'pong');
      report('ping', data.toString() === 'matrix');
    },
  );
} else {
  if (typeof WebSocket !== 'function') throw new Error('no built-in WebSocket: run node with --experimental-websocket');
  await run((protocols) => new WebSocket(url, protocols), null);
}
