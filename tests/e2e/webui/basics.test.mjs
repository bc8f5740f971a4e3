// Callback semantics in the browser: glitch-free chains, self-loops, shared outputs, equal writes,
// per-output no-update, errors, running outputs, session cookie, client-side and side updates.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { byId, closeApp, idle, openApp, shot } from '../lib/harness.mjs';
import { startTestApp } from './test_app.mjs';

let server;
let browser;
let page;
before(async () => {
  ({ server, browser, page } = await openApp(startTestApp, '/'));
});
after(() => closeApp({ server, browser }));
const text = (id) => page.locator(byId(id)).innerText();

test('a chain joins both branches once, after the slower one', async () => {
  await page.locator(byId('g-input')).fill('x');
  await idle(page);
  assert.equal(await text('g-out'), 'xa|xb|runs=1');
  assert.equal(await text('g-trig'), 'g-a.data,g-b.data');
  await page.locator(byId('g-input')).fill('xy');
  await idle(page);
  assert.equal(await text('g-out'), 'xya|xyb|runs=2');
});

test('a callback writing its own input does not re-trigger itself', async () => {
  await page.locator(byId('sl-input')).fill('42');
  await idle(page);
  assert.equal(await text('sl-runs'), 'runs=1'); // its clamped write of 10 fired nothing
  assert.equal(await page.locator(byId('sl-input')).inputValue(), '10');
});

test('two callbacks share an output; equal writes still propagate', async () => {
  await page.locator(byId('so-2')).click();
  await idle(page);
  assert.equal(await text('so-out'), 'two');
  await page.locator(byId('so-1')).click();
  await idle(page);
  assert.equal(await text('so-out'), 'one');
  for (let i = 0; i < 3; i++) {
    await page.locator(byId('eq-btn')).click();
    await idle(page);
  }
  assert.equal(await text('eq-count'), '3');
});

test('no_update leaves one output alone', async () => {
  await page.locator(byId('nu-btn')).click();
  await idle(page);
  assert.equal(await text('nu-a'), 'a1');
  assert.equal(await text('nu-b'), 'b-initial');
});

test('running outputs show while a callback runs and are restored, also on error', async () => {
  await page.locator(byId('run-btn')).click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'Running...', byId('run-status'));
  await shot(page, 'webui-basics-running');
  await idle(page);
  assert.equal(await text('run-status'), 'idle');
  assert.equal(await text('run-result'), 'done 1');

  await page.locator(byId('err-btn')).click();
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === 'running', byId('err-running'));
  await idle(page);
  assert.equal(await text('err-running'), 'restored');
  assert.equal(await text('err-out'), 'untouched');
  await page.locator('#webui-errors').waitFor();
  await shot(page, 'webui-basics-error');
});

test('the session cookie is written and read inside callbacks, HttpOnly', async () => {
  await page.locator(byId('sess-input')).fill('anna');
  await page.locator(byId('sess-save')).click();
  await idle(page);
  await page.locator(byId('sess-read')).click();
  await idle(page);
  assert.equal(await text('sess-out'), 'session: anna');
  assert.equal(await page.evaluate(() => document.cookie.includes('session=')), false);
  const cookies = await page.context().cookies();
  const s = cookies.find((c) => c.name === 'session');
  assert.ok(s && s.httpOnly && s.sameSite === 'Lax');
});

test('an outdated answer is dropped when a newer one arrived first', async () => {
  const input = page.locator(byId('st-input'));
  await input.pressSequentially('ab', { delay: 80 });
  await idle(page);
  await page.waitForTimeout(800);
  assert.equal(await text('st-out'), 'answer:ab');
});

test('a big state travels compressed and arrives whole', async () => {
  await page.locator(byId('big-btn')).click();
  await idle(page);
  assert.equal(await text('big-out'), '40000 items (gzip)');
});

test('client-side callbacks with async work, side updates, Enter and blur', async () => {
  await page.locator(byId('cs-btn')).click();
  await idle(page);
  assert.equal(await text('cs-out'), 'cs 1');
  await page.locator(byId('sp-btn')).click();
  await idle(page);
  assert.equal(await text('sp-target'), 'poked 1');
  const input = page.locator(byId('nb-input'));
  await input.fill('abc');
  await idle(page);
  assert.equal(await text('nb-out'), '', 'debounce: true reports nothing while typing');
  await input.press('Enter');
  await idle(page);
  assert.equal(await text('nb-out'), 'enter:abc');
  await input.fill('abcd');
  await page.locator(byId('g-input')).click();
  await idle(page);
  assert.equal(await text('nb-out'), 'blur:abcd');
  await shot(page, 'webui-basics');
  assert.deepEqual(page.problems, []);
});
