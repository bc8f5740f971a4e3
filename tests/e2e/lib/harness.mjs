// Shared pieces of the browser journeys: start a server binary on an ephemeral port, drive
// Debian's chromium headless with playwright-core, wait for the page's callbacks to settle,
// take screenshots into tests/e2e/artifacts/.
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const artifacts = join(here, '..', 'artifacts');
mkdirSync(artifacts, { recursive: true });
export const buildDir = process.env.HALVEX_BUILD_DIR || join(here, '..', '..', '..', 'build', 'main');
export const sourceDir = process.env.HALVEX_SOURCE_DIR || join(here, '..', '..', '..');

// Starts `cmd args…`, waits for a line "listening on <port>", returns {url, port, stop()}.
export function startServer(cmd, args = [], env = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('server did not start: ' + out + err)); }, 20000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        const port = Number(m[1]);
        resolve({
          port,
          url: `http://127.0.0.1:${port}`,
          logs: () => err,
          stop: () => new Promise((r) => { child.once('exit', r); child.kill('SIGTERM'); setTimeout(() => child.kill('SIGKILL'), 3000); }),
        });
      }
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => { clearTimeout(timer); if (!/listening on/.test(out)) reject(new Error(`server exited (${code}): ${err}`)); });
  });
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--enable-unsafe-swiftshader', '--disable-dev-shm-usage'],
  });
}

// A new page that fails the journey on uncaught page errors and CSP violations.
export async function newPage(browser, { downloads = false } = {}) {
  const context = await browser.newContext({ acceptDownloads: downloads, viewport: { width: 1400, height: 1000 } });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy|Refused to/.test(m.text())) page.problems.push('csp: ' + m.text());
  });
  return page;
}

// Waits until no callback is pending or running.
export async function idle(page, timeout = 15000) {
  await page.waitForFunction(() => window.webui && window.webui.runtime, null, { timeout });
  await page.evaluate(() => window.webui.whenIdle());
  await page.waitForTimeout(30);
  await page.evaluate(() => window.webui.whenIdle());
}

// The DOM id of a pattern id, as the framework writes it.
export function pid(obj) {
  const keys = Object.keys(obj).sort();
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + JSON.stringify(obj[k])).join(',') + '}';
}
export const byId = (id) => `[id='${(typeof id === 'string' ? id : pid(id)).replace(/'/g, "\\'")}']`;

export async function shot(page, name) {
  await page.screenshot({ path: join(artifacts, name + '.png'), fullPage: true });
}

// Starts a server with `start()`, a browser and one page at `path`, settled. Whatever started is
// stopped again when a later step fails.
export async function openApp(start, path, pageOptions) {
  const opened = {};
  try {
    opened.server = await start();
    opened.browser = await launchBrowser();
    opened.page = await newPage(opened.browser, pageOptions);
    await opened.page.goto(opened.server.url + path);
    await idle(opened.page);
    return opened;
  } catch (e) {
    await closeApp(opened);
    throw e;
  }
}

export async function closeApp({ server, browser } = {}) {
  await browser?.close();
  await server?.stop();
}
