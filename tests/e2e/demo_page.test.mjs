// The demo page in headless Chromium against a running `nerlo-host demo`: two
// pages and one raw TCP client exchange messages through the bridge, each sees
// the others' text, joins, leaves and new names, and the count shown is right
// after one page closes; the page forgets its peers when the bridge goes away;
// at phone width the layout stacks and long words wrap.
// Environment: NERLO_HOST (the host program), NERLO_DEMO_PAGE (host/demo/index.html),
// NERLO_CHROMIUM (default /usr/bin/chromium), NERLO_DEMO_SCREENSHOTS (a folder that
// gets demo-desktop.png, demo-phone.png and demo-history.png), NERLO_DB_SERVERS (the
// test PostgreSQL's folder, for the replayed history) and NERLO_LIBRARY_ARCHITECTURE.
// Exit code 77 when something it needs is missing.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { freePort } from '../support/free_port.mjs';
import { TcpClient } from '../support/tcp_client.mjs';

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

// Starts the demo; resolves once it printed its ready line.
function startDemo(wsPort, tcpPort, logDir, extra = [], env = process.env) {
  const child = spawn(
    host,
    ['demo', '--ws-port', String(wsPort), '--tcp-port', String(tcpPort), '--log-dir', logDir, ...extra],
    { stdio: ['ignore', 'pipe', 'pipe'], env },
  );
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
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
  return page.waitForFunction(
    ([f, t]) =>
      [...document.querySelectorAll('#messages li')].some(
        (li) => li.dataset.from === f && li.querySelector('.text').textContent === t,
      ),
    [from, text],
  );
}

// A join, leave or rename line of the room.
function seesEvent(page, text) {
  return page.waitForFunction(
    (t) => [...document.querySelectorAll('#messages li.event .text')].some((span) => span.textContent === t),
    text,
  );
}

// Nothing wider than the window: no sideways scrolling of the page or the conversation.
function overflowsSideways(page) {
  return page.evaluate(
    () =>
      document.documentElement.scrollWidth > window.innerWidth ||
      document.getElementById('messages').scrollWidth > document.getElementById('messages').clientWidth,
  );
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
    assert.equal(
      await a.textContent('#tcp-help'),
      `TCP clients join on port ${tcpPort}: each message is a 4-digit length, then the text (for example 0005hello).`,
    );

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
    await say(b, '/nick ALICE'); // taken: B alone is told why
    await b.waitForFunction(() =>
      [...document.querySelectorAll('#messages li.notice .text')].some(
        (span) => span.textContent === 'the name ALICE is taken',
      ),
    );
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
      ['.conversation', 'aside'].map((selector) => phone.locator(selector).boundingBox()),
    );
    assert.ok(
      aside.y >= conversation.y + conversation.height,
      `${JSON.stringify(conversation)} ${JSON.stringify(aside)}`,
    );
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
    await seesEvent(a, 'disconnected from the bridge');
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

// The test PostgreSQL of the ctest fixture and an ODBC driver list naming its driver; null when absent.
function testDatabase(work) {
  const folder = process.env.NERLO_DB_SERVERS;
  const driver = `/usr/lib/${process.env.NERLO_LIBRARY_ARCHITECTURE || 'x86_64-linux-gnu'}/odbc/psqlodbcw.so`;
  if (!folder || !existsSync(path.join(folder, 'servers.env')) || !existsSync(driver)) return null;
  const servers = Object.fromEntries(
    readFileSync(path.join(folder, 'servers.env'), 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
  writeFileSync(path.join(work, 'odbcinst.ini'), `[PostgreSQL Unicode]\nDriver=${driver}\n`);
  return {
    options: [
      '--db',
      'postgresql',
      '--db-server',
      '127.0.0.1',
      '--db-port',
      servers.PG_PORT,
      '--db-name',
      servers.PG_DATABASE,
      '--db-user',
      servers.PG_USER,
    ],
    env: {
      ...process.env,
      ODBCSYSINI: work,
      ODBCINSTINI: 'odbcinst.ini',
      ODBCINI: path.join(work, 'odbc.ini'),
      NERLO_DB_PASSWORD: servers.PG_PASSWORD,
    },
  };
}

test("a message over the bridge's limit is reported on the page, which connects again", async () => {
  const wsPort = await freePort();
  const tcpPort = await freePort();
  const logDir = mkdtempSync(path.join(tmpdir(), 'nerlo-demo-limit-'));
  const demo = await startDemo(wsPort, tcpPort, logDir, [], { ...process.env, NERLO_WS_MAX_MESSAGE_BYTES: '1000' });
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  try {
    const page = await openPage(browser, wsPort);
    await say(page, 'q'.repeat(2000));
    await page.waitForFunction(() =>
      [...document.querySelectorAll('#messages li.notice .text')].some(
        (span) => span.textContent === 'the bridge refused a message as too long (close 1009)',
      ),
    );
    await page.waitForSelector('#status[data-state="open"]');
    await say(page, 'short again');
    await seesMessage(page, await page.textContent('#you'), 'short again');
  } finally {
    await browser.close();
    assert.equal(await stopDemo(demo), 0, demo.stderr());
    rmSync(logDir, { recursive: true, force: true });
  }
});

test('replayed history shows its dates and cuts, and a reconnect repeats none of it', async (t) => {
  const work = mkdtempSync(path.join(tmpdir(), 'nerlo-demo-history-'));
  const db = testDatabase(work);
  if (!db) {
    rmSync(work, { recursive: true, force: true });
    t.skip('no test PostgreSQL (run under ctest) or no PostgreSQL ODBC driver');
    return;
  }
  execFileSync(
    host,
    [
      'sql',
      ...db.options,
      '--',
      'DROP TABLE IF EXISTS nerlo_demo_messages',
      'CREATE TABLE nerlo_demo_messages (seq BIGINT NOT NULL, sent_at VARCHAR(16) NOT NULL, ' +
        'sender VARCHAR(80) NOT NULL, body TEXT NOT NULL)',
      "INSERT INTO nerlo_demo_messages VALUES (1, '2026-12-23 09:30', 'ws 127.0.0.1:1', repeat('long ', 1000)), " +
        "(2, '12:34:56', 'ws 127.0.0.1:1', 'kept before dates'), " +
        "(3, '2026-12-24 10:01', 'tcp 127.0.0.1:2', 'from yesterday')",
    ],
    { env: db.env, stdio: 'pipe' },
  );
  const wsPort = await freePort();
  const tcpPort = await freePort();
  let demo = await startDemo(wsPort, tcpPort, work, db.options, db.env);
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  const historyLines = (page) =>
    page.$$eval('#messages li.history', (items) =>
      items.map((li) => [
        li.querySelector('.time').textContent,
        li.querySelector('.text').textContent.slice(0, 20),
        li.querySelector('.cut') !== null,
      ]),
    );
  try {
    const page = await openPage(browser, wsPort);
    const replayed = [
      ['2026-12-23 09:30', 'long '.repeat(4), true],
      ['12:34:56', 'kept before dates', false],
      ['2026-12-24 10:01', 'from yesterday', false],
    ];
    await page.waitForFunction(() => document.querySelectorAll('#messages li.history').length === 3);
    assert.deepEqual(await historyLines(page), replayed);
    const me = await page.textContent('#you');
    await say(page, 'said before the restart');
    await seesMessage(page, me, 'said before the restart');
    await screenshot(page, 'demo-history.png');

    // The bridge restarts; the page connects again and gets the replay once more.
    assert.equal(await stopDemo(demo), 0, demo.stderr());
    await page.waitForSelector('#status[data-state="closed"]');
    demo = await startDemo(wsPort, tcpPort, work, db.options, db.env);
    await page.waitForSelector('#status[data-state="open"]');
    await page.waitForFunction(() => document.getElementById('you').textContent.startsWith('ws '));
    await say(page, 'said after the restart');
    await seesMessage(page, await page.textContent('#you'), 'said after the restart');
    assert.deepEqual(await historyLines(page), replayed);
    assert.equal(
      await page.$$eval(
        '#messages li .text',
        (spans) => spans.filter((span) => span.textContent === 'said before the restart').length,
      ),
      1,
    );
  } finally {
    await browser.close();
    const code = await stopDemo(demo);
    assert.equal(code, 0, demo.stderr());
    rmSync(work, { recursive: true, force: true });
  }
});
