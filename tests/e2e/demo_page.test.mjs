// The demo page in headless Chromium against a running `nerlo-host demo`: two
// pages and one raw TCP client exchange messages through the bridge, each sees
// the others' text, joins, leaves and new names, and the count shown is right
// after one page closes; the page forgets its peers when the bridge goes away;
// at phone width the layout stacks and long words wrap.
// Environment: NERLO_HOST (the host program), NERLO_DEMO_PAGE (host/demo/index.html),
// NERLO_CHROMIUM (default /usr/bin/chromium), NERLO_DEMO_SCREENSHOTS (a folder that
// gets demo-desktop.png and demo-phone.png). Exit code 77 when something it needs is missing.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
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

const screenshots = process.env.NERLO_DEMO_SCREENSHOTS;
async function screenshot(page, name) {
  if (!screenshots) return;
  mkdirSync(screenshots, { recursive: true });
  await page.screenshot({ path: path.join(screenshots, name), fullPage: true });
}

// Stops the demo with SIGTERM; resolves with its exit code.
function stopDemo(demo) {
  if (demo.child.exitCode !== null) return Promise.resolve(demo.child.exitCode);
  const exited = new Promise((resolve) => demo.child.once('exit', resolve));
  demo.child.kill('SIGTERM');
  return exited;
}

async function openPage(browser, wsPort, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({ viewport });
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

// A join, leave or rename line of the room.
function seesEvent(page, text) {
  return page.waitForFunction((t) => [...document.querySelectorAll('#messages li.event .text')].some(
    (span) => span.textContent === t), text);
}

// Nothing wider than the window: no sideways scrolling of the page or the conversation.
function overflowsSideways(page) {
  return page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth ||
    document.getElementById('messages').scrollWidth > document.getElementById('messages').clientWidth);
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
    await seesEvent(a, `${meB} joined`);
    await seesEvent(a, `${tcpLabel} joined`);
    await seesEvent(b, `${tcpLabel} joined`);
    // The footer tells the port and the length field the host was started with.
    assert.equal(await a.textContent('#tcp-help'),
      `TCP clients join on port ${tcpPort}: each message is a 4-digit length, then the text (for example 0005hello).`);

    await say(a, 'hello from A \uD55C\uAE00');
    await seesMessage(b, meA, 'hello from A \uD55C\uAE00');
    assert.equal(await tcp.waitFor('hello from A \uD55C\uAE00'), `${meA}: hello from A \uD55C\uAE00`);

    tcp.send('hello from tcp');
    await seesMessage(a, tcpLabel, 'hello from tcp');
    await seesMessage(b, tcpLabel, 'hello from tcp');

    await say(b, 'hi from B');
    await seesMessage(a, meB, 'hi from B');
    assert.equal(await tcp.waitFor('hi from B'), `${meB}: hi from B`);

    // A takes a name: both pages say so, and its next message goes out under it.
    await say(a, '/nick Alice');
    await seesEvent(b, `${meA} is now Alice`);
    await a.waitForFunction(() => document.getElementById('you').textContent === 'Alice');
    await say(a, 'named now');
    await seesMessage(b, 'Alice', 'named now');
    assert.equal(await tcp.waitFor('named now'), 'Alice: named now');
    await b.waitForFunction(() => [...document.querySelectorAll('#peers li')].some((li) => li.textContent === 'Alice'));
    await say(b, '/nick ALICE');  // taken: B alone is told why
    await b.waitForFunction(() => [...document.querySelectorAll('#messages li.notice .text')].some(
      (span) => span.textContent === 'the name ALICE is taken'));
    assert.equal(await b.textContent('#you'), meB);

    // A word longer than the window wraps instead of widening the conversation.
    await say(a, 'w'.repeat(400));
    await seesMessage(b, 'Alice', 'w'.repeat(400));
    assert.equal(await overflowsSideways(b), false);
    await screenshot(b, 'demo-desktop.png');

    // Text pasted beyond the limit is cut where it is typed, with a note that says so.
    await a.fill('#text', 'p'.repeat(4100));
    assert.equal((await a.inputValue('#text')).length, 4000);
    assert.equal(await a.isVisible('#cut-note'), true);
    assert.match(await a.textContent('#cut-note'), /cut to 4000 characters/);
    await a.press('#text', 'Enter');
    await seesMessage(b, 'Alice', 'p'.repeat(4000));
    assert.equal(await a.isVisible('#cut-note'), false);

    // The page's own ping was answered: a round trip is shown.
    await a.waitForFunction(() => document.getElementById('rtt').dataset.ms !== '');
    assert.match(await a.textContent('#rtt'), /^\d+\.\d ms$/);

    // At phone width the side panel goes below the conversation, and nothing scrolls sideways.
    const phone = await openPage(browser, wsPort, { width: 390, height: 844 });
    await phone.waitForSelector('#count[data-total="4"]');
    await say(phone, 'on a phone: ' + 'long'.repeat(60));
    await seesMessage(phone, await phone.textContent('#you'), 'on a phone: ' + 'long'.repeat(60));
    const [conversation, aside] = await Promise.all(
      ['.conversation', 'aside'].map((selector) => phone.locator(selector).boundingBox()));
    assert.ok(aside.y >= conversation.y + conversation.height, `${JSON.stringify(conversation)} ${JSON.stringify(aside)}`);
    assert.ok(conversation.width > 300, JSON.stringify(conversation));
    assert.equal(await overflowsSideways(phone), false);
    await screenshot(phone, 'demo-phone.png');
    await phone.close();

    await b.close();
    await seesEvent(a, `${meB} left`);
    await a.waitForSelector('#count[data-total="2"][data-pages="1"][data-tcp="1"]');
    assert.equal(await a.textContent('#count'), '2 connected (1 page, 1 TCP)');
    assert.equal((await a.$$('#peers li')).length, 2);
    tcp.close();
    await a.waitForSelector('#count[data-total="1"][data-pages="1"][data-tcp="0"]');

    // The bridge goes away: the page keeps no stale peers or round trip.
    assert.equal(await stopDemo(demo), 0, demo.stderr());
    await a.waitForSelector('#status[data-state="closed"]');
    assert.equal((await a.$$('#peers li')).length, 0);
    assert.equal(await a.textContent('#count'), 'not connected');
    assert.equal(await a.getAttribute('#rtt', 'data-ms'), '');
    assert.equal(await a.textContent('#rtt'), '\u2013');
    assert.equal(await a.isDisabled('#text'), true);
  } finally {
    await browser.close();
    const code = await stopDemo(demo);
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
