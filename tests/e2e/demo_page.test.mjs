// The demo page in headless Chromium against a running `nerlo-host demo`: two
// pages and one raw TCP client exchange messages through the bridge, each sees
// the others' text, and the count shown is right after one page closes.
// Environment: NERLO_HOST (the host program), NERLO_DEMO_PAGE (host/demo/index.html),
// NERLO_CHROMIUM (default /usr/bin/chromium). Exit code 77 when something it needs is missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import net from 'node:net';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import assert from 'node:assert/strict';

const host = process.env.NERLO_HOST;
const pageFile = process.env.NERLO_DEMO_PAGE;
const chromiumPath = process.env.NERLO_CHROMIUM || '/usr/bin/chromium';

function skipAll(reason) {
  console.log(`SKIP demo page test: ${reason}`);
  process.exit(77);
}

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  skipAll('playwright-core is not installed (scripts/install-deps.sh runs npm ci in tests/e2e)');
}
if (!existsSync(chromiumPath)) skipAll(`no Chromium at ${chromiumPath}`);
if (!host || !existsSync(host) || !pageFile || !existsSync(pageFile)) skipAll('NERLO_HOST or NERLO_DEMO_PAGE not set');

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the demo; resolves once it printed its ready line.
function startDemo(wsPort, tcpPort, logDir) {
  const child = spawn(host, ['demo', '--ws-port', String(wsPort), '--tcp-port', String(tcpPort), '--log-dir', logDir],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const output = [];
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      output.push(line);
      if (line.includes('Ctrl-C stops')) resolve({ child, output, stderr: () => stderr });
    });
    child.once('exit', (code) => {
      if (/cannot load plug-in|has no export/.test(stderr)) skipAll(`plug-in not built yet: ${stderr.trim()}`);
      reject(new Error(`nerlo-host demo exited with ${code}: ${stderr}`));
    });
  });
}

// A raw TCP client of the bridge: 4-digit length field, UTF-8 text.
class TcpClient {
  constructor(port) {
    this.socket = net.connect(port, '127.0.0.1');
    this.buffer = Buffer.alloc(0);
    this.messages = [];
    this.waiters = [];
    this.socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      while (this.buffer.length >= 4) {
        const length = Number(this.buffer.subarray(0, 4).toString('ascii'));
        if (this.buffer.length < 4 + length) break;
        this.messages.push(this.buffer.subarray(4, 4 + length).toString('utf8'));
        this.buffer = this.buffer.subarray(4 + length);
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
  }
  connected() { return new Promise((resolve) => this.socket.once('connect', resolve)); }
  send(text) {
    const data = Buffer.from(text, 'utf8');
    this.socket.write(Buffer.concat([Buffer.from(String(data.length).padStart(4, '0'), 'ascii'), data]));
  }
  // Resolves with the first message (received so far or later) that ends with text.
  waitFor(text) {
    return new Promise((resolve) => {
      const check = () => {
        const found = this.messages.find((m) => m.endsWith(text));
        if (found !== undefined) resolve(found);
        return found !== undefined;
      };
      if (!check()) this.waiters.push(check);
    });
  }
  close() { this.socket.end(); }
}

async function openPage(browser, wsPort) {
  const page = await browser.newPage();
  await page.goto(`file://${pageFile}?port=${wsPort}`);
  await page.waitForSelector('#status[data-state="open"]');
  await page.waitForFunction(() => document.getElementById('you').textContent.startsWith('ws '));
  return page;
}

async function say(page, text) {
  await page.fill('#text', text);
  await page.press('#text', 'Enter');
}

function seesMessage(page, from, text) {
  return page.waitForFunction(([f, t]) => [...document.querySelectorAll('#messages li')].some(
    (li) => li.dataset.from === f && li.querySelector('.text').textContent === t), [from, text]);
}

test('two pages and a TCP client talk through the bridge', async () => {
  const wsPort = await freePort();
  const tcpPort = await freePort();
  const logDir = mkdtempSync(path.join(tmpdir(), 'nerlo-demo-page-'));
  const demo = await startDemo(wsPort, tcpPort, logDir);
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  try {
    const a = await openPage(browser, wsPort);
    const b = await openPage(browser, wsPort);
    const tcp = new TcpClient(tcpPort);
    await tcp.connected();
    for (const page of [a, b]) await page.waitForSelector('#count[data-total="3"][data-pages="2"][data-tcp="1"]');
    const meA = await a.textContent('#you');
    const meB = await b.textContent('#you');
    const peers = await a.$$eval('#peers li', (items) => items.map((li) => li.textContent));
    assert.equal(peers.length, 3);
    assert.ok(peers.includes(`${meA} (you)`), peers.join(', '));
    const tcpLabel = peers.find((p) => p.startsWith('tcp '));
    assert.ok(tcpLabel, peers.join(', '));

    await say(a, 'hello from A \uD55C\uAE00');
    await seesMessage(b, meA, 'hello from A \uD55C\uAE00');
    assert.equal(await tcp.waitFor('hello from A \uD55C\uAE00'), `${meA}: hello from A \uD55C\uAE00`);

    tcp.send('hello from tcp');
    await seesMessage(a, tcpLabel, 'hello from tcp');
    await seesMessage(b, tcpLabel, 'hello from tcp');

    await say(b, 'hi from B');
    await seesMessage(a, meB, 'hi from B');
    assert.equal(await tcp.waitFor('hi from B'), `${meB}: hi from B`);

    // The page's own ping was answered: a round trip is shown.
    await a.waitForFunction(() => document.getElementById('rtt').dataset.ms !== '');
    assert.match(await a.textContent('#rtt'), /^\d+\.\d ms$/);

    await b.close();
    await a.waitForSelector('#count[data-total="2"][data-pages="1"][data-tcp="1"]');
    assert.equal(await a.textContent('#count'), '2 connected (1 page, 1 TCP)');
    assert.equal((await a.$$('#peers li')).length, 2);
    if (process.env.NERLO_DEMO_SCREENSHOT) await a.screenshot({ path: process.env.NERLO_DEMO_SCREENSHOT });
    tcp.close();
    await a.waitForSelector('#count[data-total="1"][data-pages="1"][data-tcp="0"]');
  } finally {
    await browser.close();
    const exited = new Promise((resolve) => demo.child.once('exit', resolve));
    demo.child.kill('SIGTERM');
    const code = await exited;
    assert.equal(code, 0, demo.stderr());
    assert.doesNotMatch(demo.stderr(), /Sanitizer|runtime error/);
    rmSync(logDir, { recursive: true, force: true });
  }
});

test('an address the browser refuses is reported on the page', async () => {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.goto(`file://${pageFile}?port=90x1`);
    await page.waitForSelector('#status[data-state="closed"]');
    assert.match(await page.textContent('#status'), /^cannot connect to ws:\/\/localhost:90x1\/: /);
    assert.equal(await page.isDisabled('#text'), true);
  } finally {
    await browser.close();
  }
});
