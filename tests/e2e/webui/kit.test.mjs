// The Mantine kit with the framework's properties: menus, tooltips, popovers kept mounted with a
// persisted checkbox group, switches, radios, multi-select with server search, commit modes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { byId, closeApp, idle, openApp, shot } from '../lib/harness.mjs';
import { startTestApp } from './test_app.mjs';

let server;
let browser;
let page;
before(async () => {
  ({ server, browser, page } = await openApp(startTestApp, '/kit'));
});
after(() => closeApp({ server, browser }));
const text = (id) => page.locator(byId(id)).innerText();

test('menu items count clicks', async () => {
  await page.getByRole('button', { name: 'Account' }).click();
  await page.locator(byId('menu-profile')).click();
  await idle(page);
  assert.equal(await text('menu-out'), 'profile');
  await page.getByRole('button', { name: 'Account' }).click();
  await page.locator(byId('menu-logout')).click();
  await idle(page);
  assert.equal(await text('menu-out'), 'logout');
});

test('a tooltip shows its label and its target still counts clicks', async () => {
  await page.locator(byId('tip-btn')).hover();
  await page.getByText('Toggle sidebar').waitFor();
  await page.locator(byId('tip-btn')).click();
  await idle(page);
  assert.equal(await text('tip-out'), 'tip clicks 1');
});

test('a checkbox group in a closed popover takes part and is kept across reloads', async () => {
  assert.equal(await text('cols-out'), 'cols:["a"]', 'the closed popover\'s group answered the initial call');
  await page.locator(byId('cols-btn')).click();
  await page.getByLabel('Column C').check();
  await idle(page);
  assert.equal(await text('cols-out'), 'cols:["a","c"]');
  await shot(page, 'webui-kit-popover');
  await page.reload();
  await idle(page);
  assert.equal(await text('cols-out'), 'cols:["a","c"]');
});

test('switch and radio group report their values', async () => {
  assert.equal(await text('sw-out'), 'off');
  await page.locator(byId('sw')).check({ force: true });
  await idle(page);
  assert.equal(await text('sw-out'), 'on');
  await page.getByLabel('Y', { exact: true }).check();
  await idle(page);
  assert.equal(await text('radio-out'), 'radio:y');
});

test('a multi-select keeps chosen values when server search replaces the options', async () => {
  const input = page.locator(byId('ms'));
  await input.click();
  await input.fill('alp');
  await idle(page);
  await page.locator('[role="option"]', { hasText: 'Alpha' }).click();
  await idle(page);
  await input.fill('zet');
  await idle(page);
  await page.locator('[role="option"]', { hasText: 'Zeta' }).click();
  await idle(page);
  assert.equal(await text('ms-out'), 'ms:["alpha","zeta"]');
  await page.keyboard.press('Escape');
  const pills = await page.locator(`${byId('ms')}`).locator('xpath=ancestor::div[contains(@class,"mantine-MultiSelect-root") or contains(@class,"mantine-InputWrapper-root")][1]').innerText();
  assert.match(pills, /Alpha/);
  assert.match(pills, /Zeta/);
});

test('commit modes: number on Enter, password Enter, textarea blur', async () => {
  const num = page.locator(byId('num'));
  await num.fill('12.5');
  await idle(page);
  assert.equal(await text('num-out'), '', 'nothing reported while typing');
  await num.press('Enter');
  await idle(page);
  assert.equal(await text('num-out'), 'num:12.5');
  await page.locator(byId('pw')).fill('secret');
  await page.locator(byId('pw')).press('Enter');
  await idle(page);
  assert.equal(await text('pw-out'), 'submitted 6 chars');
  await page.locator(byId('ta')).fill('line one');
  await page.locator(byId('num')).click();
  await idle(page);
  assert.equal(await text('ta-out'), 'blurred:line one');
});

test('accordion and an internal anchor', async () => {
  await page.getByRole('button', { name: 'Section two' }).click();
  await page.getByText('Inside two').waitFor();
  await shot(page, 'webui-kit');
  await page.locator(byId('kit-home')).click();
  await idle(page);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.title(), 'Basics - webui test');
  assert.deepEqual(page.problems, []);
});
