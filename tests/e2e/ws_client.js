// Node `ws` client for the end-to-end tests. Usage: node ws_client.js <port> <scenario>
// The test host echoes every text message back; "cmd:" messages ask it for
// pings and closes. Prints "OK" and exits 0 when the scenario holds, else
// prints the reason and exits 1.
'use strict';
const WebSocket = require('ws');

const [port, scenario] = [Number(process.argv[2]), process.argv[3]];
const url = `ws://127.0.0.1:${port}/`;

function fail(reason) {
  console.log(`FAIL ${scenario}: ${reason}`);
  process.exit(1);
}
setTimeout(() => fail('timed out'), 20000).unref();

function open() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

// Messages arrive in order; next() resolves with the next one.
function inbox(ws) {
  const queue = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    const text = isBinary ? `<binary ${data.length}>` : data.toString('utf8');
    if (waiters.length) waiters.shift()(text);
    else queue.push(text);
  });
  return () => new Promise((resolve) => (queue.length ? resolve(queue.shift()) : waiters.push(resolve)));
}

function once(ws, event) {
  return new Promise((resolve) => ws.once(event, (...args) => resolve(args)));
}

function text(n) {
  let s = '';
  const chunk = 'abcdefghijklmnopqrstuvwxyz0123456789';
  while (s.length < n) s += chunk;
  return s.slice(0, n);
}

async function expectEcho(ws, next, message) {
  ws.send(message);
  const echo = await next();
  if (echo !== message) fail(`echo of ${message.length} chars came back as ${echo.length} chars`);
}

const scenarios = {
  async echo() {
    const ws = await open();
    const next = inbox(ws);
    for (const n of [1, 125, 126, 65535, 65536, 1 << 20]) await expectEcho(ws, next, text(n));
    await expectEcho(ws, next, '한국어 메시지');
    await expectEcho(ws, next, 'emoji 😀🎉 and 한글');
    // An empty message gives no data event: nothing comes back, the next message does.
    ws.send('');
    await expectEcho(ws, next, 'after empty');
    ws.close(1000);
    await once(ws, 'close');
  },

  async fragments() {
    const ws = await open();
    const next = inbox(ws);
    ws.send('Hel', { fin: false });
    ws.ping('mid');
    const [pong] = await once(ws, 'pong');
    if (pong.toString() !== 'mid') fail(`pong payload ${pong}`);
    ws.send('lo, ', { fin: false });
    ws.send('world', { fin: true });
    const echo = await next();
    if (echo !== 'Hello, world') fail(`joined message ${echo}`);
    await expectEcho(ws, next, 'single again');
    ws.close(1000);
    await once(ws, 'close');
  },

  async ping() {
    const ws = await open();
    const next = inbox(ws);
    ws.ping('abc');
    const [pong] = await once(ws, 'pong');
    if (pong.toString() !== 'abc') fail(`pong payload ${pong}`);
    ws.ping();
    const [emptyPong] = await once(ws, 'pong');
    if (emptyPong.length !== 0) fail('empty ping answered with a payload');
    const pinged = once(ws, 'ping');
    ws.send('cmd:ping');
    const [payload] = await pinged;
    if (payload.toString() !== 'PING') fail(`server ping payload ${payload}`);
    await expectEcho(ws, next, 'still open');
    ws.close(1000);
    await once(ws, 'close');
  },

  async 'close-client'() {
    const ws = await open();
    ws.close(1000, 'bye now');
    const [code, reason] = await once(ws, 'close');
    if (code !== 1000 || reason.toString() !== 'bye now') fail(`close echoed as ${code} ${reason}`);
  },

  async 'close-server'() {
    const ws = await open();
    ws.send('cmd:close');
    const [code] = await once(ws, 'close');
    if (code !== 1000) fail(`server close code ${code}`);
  },

  async 'close-by-key'() {
    const ws = await open();
    ws.send('cmd:closekey1');
    const [code] = await once(ws, 'close');
    if (code !== 1006) fail(`abrupt close code ${code}`);
  },

  async many() {
    const clients = await Promise.all(Array.from({ length: 40 }, open));
    await Promise.all(
      clients.map(async (ws, i) => {
        const next = inbox(ws);
        for (let m = 0; m < 25; m++) await expectEcho(ws, next, `client ${i} message ${m} ${text(i * 50)}`);
      }),
    );
    await Promise.all(
      clients.map((ws) => {
        ws.close(1000);
        return once(ws, 'close');
      }),
    );
  },
};

if (!scenarios[scenario]) fail('unknown scenario');
scenarios[scenario]().then(
  () => {
    console.log('OK');
    process.exit(0);
  },
  (e) => fail(e.stack || e),
);
