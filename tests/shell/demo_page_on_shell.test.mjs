// The demo page (host/demo/index.html) in headless Chromium against the shell's
// chat page, whose own script runs the bridge: the page and a raw TCP client see
// each other's text, the page takes a name, the footer tells the TCP port.
// Environment: NERLO_SHELL, NERLO_SHELL_PAGES (shell/pages), NERLO_DEMO_PAGE,
// NERLO_E2E_DIR (tests/e2e, for playwright-core), NERLO_CHROMIUM (default
// /usr/bin/chromium), NERLO_SHELL_ARTIFACTS (gets demo-on-shell.png). Exit code 77
// when something it needs is missing. Runs under xvfb-run (the shell needs a display).
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import assert from 'node:assert/strict';

import { freePort } from '../support/free_port.mjs';
import { TcpClient } from '../support/tcp_client.mjs';

const { NERLO_SHELL: shell, NERLO_SHELL_PAGES: pages, NERLO_DEMO_PAGE: demoPage, NERLO_E2E_DIR: e2eDir } = process.env;
const chromiumPath = process.env.NERLO_CHROMIUM || '/usr/bin/chromium';
const GUARD = 30000; // ms before a hung step fails the test (a hang guard, not a timing check)

function skipAll(reason) {
  console.log(`SKIP demo page on the shell: ${reason}`);
  process.exit(77);
}
if (!shell || !existsSync(shell) || !pages || !demoPage || !existsSync(demoPage)) skipAll('paths not set');
if (!existsSync(chromiumPath)) skipAll(`no Chromium at ${chromiumPath}`);
let chromium;
try {
  ({ chromium } = createRequire(path.join(e2eDir || '.', 'package.json'))('playwright-core'));
} catch {
  skipAll('playwright-core is not installed (scripts/install-deps.sh runs npm ci in tests/e2e)');
}

// The shell in test mode on the chat page; resolves once the page started its
// servers. A shell that could not start them is stopped before the promise fails.
function startShell(wsPort, tcpPort) {
  const uri = `${pathToFileURL(path.join(pages, 'chat', 'index.html'))}?ws=${wsPort}&tcp=${tcpPort}`;
  const child = spawn(shell, ['--test', '--timeout', '120', uri], { stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on('line', (line) => {
      output.push(line);
      if (line.includes('chat ready')) resolve({ child, output });
      if (line.includes('chat cannot start')) {
        child.kill();
        reject(new Error(line));
      }
    });
    child.once('exit', (code) => reject(new Error(`nerlo-shell ended with ${code}: ${stderr}`)));
  });
}

async function say(page, text) {
  await page.fill('#text', text);
  await page.click('#send');
}

function seesMessage(page, from, text) {
  return page.waitForFunction(
    ([f, t]) =>
      [...document.querySelectorAll('#messages li')].some(
        (li) => li.querySelector('.from')?.textContent === f && li.querySelector('.text')?.textContent === t,
      ),
    [from, text],
    { timeout: GUARD },
  );
}

test('the demo page talks to TCP clients through the shell chat page', async () => {
  const wsPort = await freePort();
  const tcpPort = await freePort();
  const { child, output } = await startShell(wsPort, tcpPort);
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: ['--no-sandbox'] });
  try {
    const page = await browser.newPage();
    await page.goto(`${pathToFileURL(demoPage)}?port=${wsPort}`);
    await page.waitForSelector('#send:not([disabled])', { timeout: GUARD });
    const tcp = new TcpClient(tcpPort);
    await tcp.connected();
    await page.waitForSelector('#count[data-total="2"][data-pages="1"][data-tcp="1"]', { timeout: GUARD });
    assert.equal(
      await page.textContent('#tcp-help'),
      `TCP clients join on port ${tcpPort}: each message is a 4-digit length, then the text (for example 0005hello).`,
    );
    const me = await page.textContent('#you');

    await say(page, 'hello from the demo page \uD55C\uAE00');
    assert.equal(
      await tcp.waitFor('hello from the demo page \uD55C\uAE00', GUARD),
      `${me}: hello from the demo page \uD55C\uAE00`,
    );
    tcp.send('hi from tcp');
    const tcpName = (await tcp.waitFor('hi from tcp', GUARD)).slice(0, -': hi from tcp'.length);
    await seesMessage(page, tcpName, 'hi from tcp');

    await say(page, '/nick Alice');
    await page.waitForFunction(() => document.getElementById('you').textContent === 'Alice', null, { timeout: GUARD });
    await say(page, 'named now');
    assert.equal(await tcp.waitFor('named now', GUARD), 'Alice: named now');
    if (process.env.NERLO_SHELL_ARTIFACTS) {
      mkdirSync(process.env.NERLO_SHELL_ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(process.env.NERLO_SHELL_ARTIFACTS, 'demo-on-shell.png') });
    }
    tcp.socket.destroy();
    await page.waitForSelector('#count[data-total="1"]', { timeout: GUARD });
  } finally {
    await browser.close();
    child.kill();
  }
  assert.ok(
    output.some((line) => line === `console.log: Alice: named now`),
    output.join('\n'),
  );
});
