// The application shell as a user meets it: signing in and out, the forced administrator password
// change, guest viewing, the release notes, instrument routing, and a browser store that names somebody
// else than the session.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { byId, idle, launchBrowser, newPage, shot } from '../lib/harness.mjs';
import { INITIAL_ADMIN_PASSWORD, signIn, startShell } from './shell_server.mjs';

let server;
let browser;
before(async () => {
  server = await startShell();
  server.createUser('ann', 'ann-pw');
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(path, page) {
  const p = page || (await newPage(browser));
  await p.goto(server.url + path);
  await idle(p);
  return p;
}
const text = (page, id) => page.locator(byId(id)).innerText();
const visible = (page, id) => page.locator(byId(id)).isVisible();
// Dialogs close with a short transition: wait for it before judging.
async function closed(page, id) {
  try {
    await page.locator(byId(id)).waitFor({ state: 'hidden', timeout: 3000 });
    return true;
  } catch {
    return false;
  }
}
const path = (page) => new URL(page.url()).pathname;


async function logout(page) {
  await page.locator(byId('account-menu-button')).click();
  await page.locator(byId('logout-btn')).click();
  await idle(page);
}

test('signing in: messages for wrong input, the button and Enter, and logout', async () => {
  server.setSetting('guest_access_enabled', 'false');
  const page = await open('/');
  assert.equal(path(page), '/scanner/dashboard');
  assert.equal(await text(page, 'current-user'), 'Guest');
  assert.match(await text(page, 'app-pages'), /Sign in required\s+Please sign in to access Halvex Lab\./);

  await signIn(page, 'nobody', 'x');
  assert.equal(await text(page, 'login-error'), 'User not found');
  assert.ok(await visible(page, 'login-username'), 'the dialog stays open');
  await page.locator(byId('login-username')).fill('Admin');  // other letter case than the account
  await page.locator(byId('login-password')).fill(INITIAL_ADMIN_PASSWORD);
  await page.locator(byId('login-submit')).click();
  await idle(page);
  assert.equal(await text(page, 'login-error'), 'User not found');
  await page.locator(byId('login-username')).fill('ann');
  await page.locator(byId('login-password')).fill('wrong');
  await page.locator(byId('login-password')).press('Enter');
  await idle(page);
  assert.equal(await text(page, 'login-error'), 'Invalid password');
  await page.locator(byId('login-username')).fill('');
  await page.locator(byId('login-submit')).click();
  await idle(page);
  assert.equal(await text(page, 'login-error'), 'Enter username and password');
  await page.locator(byId('login-cancel')).click();
  await idle(page);
  assert.ok(await closed(page, 'login-username'));

  await signIn(page, 'ann', 'ann-pw', { enter: true });
  assert.equal(await text(page, 'current-user'), 'ann (user)');
  assert.ok(await closed(page, 'login-username'));
  assert.equal(await visible(page, 'open-login'), false);
  assert.equal(await visible(page, 'nav-data-manager'), false);
  assert.equal(await visible(page, 'nav-admin'), false);
  assert.ok(await page.locator(byId('dashboard-content')).count());
  assert.doesNotMatch(await text(page, 'app-pages'), /Sign in required/);
  await shot(page, 'shell-signed-in-user');

  await logout(page);
  assert.equal(await text(page, 'current-user'), 'Guest');
  assert.ok(await visible(page, 'open-login'));
  assert.match(await text(page, 'app-pages'), /Sign in required/);
  await page.context().close();
});

test('the administrator must replace the initial password; cancelling keeps the dialog open', async () => {
  server.setSetting('guest_access_enabled', 'false');
  const page = await open('/reports');
  await signIn(page, 'admin', INITIAL_ADMIN_PASSWORD, { enter: true });
  assert.equal(await text(page, 'current-user'), 'admin (admin)');
  assert.ok(await visible(page, 'force-password-open'), 'the forced-change dialog is open');
  assert.match(await page.locator('body').innerText(), /Please change the default admin password before using admin features\./);
  assert.equal(await visible(page, 'nav-data-manager'), false);
  assert.ok(await visible(page, 'nav-admin'));
  await shot(page, 'shell-forced-change');

  await page.locator(byId('force-password-open')).click();
  await idle(page);
  assert.ok(await visible(page, 'password-current'));
  assert.ok(await closed(page, 'force-password-open'), 'the forced dialog steps aside');
  await page.locator(byId('password-cancel')).click();
  await idle(page);
  assert.ok(await visible(page, 'password-current'), 'cancel does not close a forced change');
  assert.equal(await text(page, 'password-msg'), 'Admin password must be changed before continuing.');

  // The administration pages refuse meanwhile.
  const admin = await open('/admin', await page.context().newPage());
  assert.match(await text(admin, 'admin-content'), /Change default admin password first\./);
  await admin.close();

  await page.locator(byId('password-current')).fill(INITIAL_ADMIN_PASSWORD);
  await page.locator(byId('password-new')).fill('new-admin-pw');
  await page.locator(byId('password-confirm')).fill('other');
  await page.locator(byId('password-save')).click();
  await idle(page);
  assert.equal(await text(page, 'password-msg'), 'New passwords do not match.');
  await page.locator(byId('password-confirm')).fill('new-admin-pw');
  await page.locator(byId('password-confirm')).press('Enter');
  await idle(page);
  assert.ok(await closed(page, 'password-current'), 'saved: the dialog closes');
  assert.ok(await closed(page, 'force-password-open'));
  assert.ok(await visible(page, 'nav-data-manager'));
  assert.ok(await visible(page, 'nav-admin'));

  await page.locator(byId('nav-admin')).click();
  await idle(page);
  assert.equal(path(page), '/admin');
  assert.doesNotMatch(await text(page, 'app-pages'), /Access denied|Change default admin password first/);

  // An ordinary change: cancel closes and empties the fields.
  await page.locator(byId('account-menu-button')).click();
  await page.locator(byId('open-password')).click();
  await idle(page);
  await page.locator(byId('password-current')).fill('typed');
  await page.locator(byId('password-cancel')).click();
  await idle(page);
  assert.ok(await closed(page, 'password-current'));
  await page.locator(byId('account-menu-button')).click();
  await page.locator(byId('open-profile')).click();
  await idle(page);
  assert.equal(await text(page, 'profile-user'), 'Username: admin');
  assert.equal(await text(page, 'profile-role'), 'Role: admin');
  await page.locator(byId('profile-open-password')).click();
  await idle(page);
  assert.equal(await page.locator(byId('password-current')).inputValue(), '');
  await page.locator(byId('password-cancel')).click();
  await idle(page);
  await logout(page);
  await page.context().close();
});

test('guest viewing on and off', async () => {
  server.setSetting('guest_access_enabled', 'true');
  const page = await open('/');
  assert.equal(await text(page, 'current-user'), 'Guest (viewer)');
  assert.ok(await visible(page, 'open-login'));
  assert.equal(await visible(page, 'nav-data-manager'), false);
  assert.equal(await visible(page, 'nav-admin'), false);
  assert.ok(await page.locator(byId('dashboard-content')).count());
  assert.doesNotMatch(await text(page, 'app-pages'), /Sign in required/);
  await shot(page, 'shell-guest');
  await open('/admin', page);
  assert.match(await text(page, 'admin-content'), /Access denied/);
  await open('/data_manager', page);
  assert.match(await text(page, 'dm-content'), /Access restricted/);

  server.setSetting('guest_access_enabled', 'false');
  await open('/scanner/analytics', page);
  assert.equal(await text(page, 'current-user'), 'Guest');
  assert.match(await text(page, 'app-pages'), /Sign in required/);
  await page.context().close();
});

test('release notes open without signing in and lead back to the dashboard', async () => {
  server.setSetting('guest_access_enabled', 'false');
  const page = await open('/reports');
  await page.locator(byId('version-pill')).click();
  await idle(page);
  assert.equal(path(page), '/release_notes');
  assert.equal(await page.title(), 'Release Notes - Halvex Lab');
  assert.equal(await text(page, 'version-pill'), 'v1.1.1');
  const body = await text(page, 'release-notes-body');
  assert.match(body, /Halvex Lab Release Notes/);
  assert.match(body, /Version 1\.1\.1/);
  await shot(page, 'shell-release-notes');
  await page.locator(byId('release-notes-back')).click();
  await idle(page);
  assert.equal(path(page), '/scanner/dashboard');
  await page.context().close();
});

test('instrument routing keeps the address and the selector in step', async () => {
  server.setSetting('guest_access_enabled', 'true');
  const page = await open('/dashboard');
  assert.equal(path(page), '/scanner/dashboard');
  assert.equal(await page.locator(byId('nav-dashboard')).getAttribute('class').then((c) => /\bactive\b/.test(c)), true);

  await open('/pro/analytics', page);
  assert.equal(path(page), '/pro/analytics', 'an opened pro address is kept');
  assert.equal(await page.locator(byId('instrument-mode-select')).inputValue(), 'Orvy Pro');
  assert.equal(await page.title(), 'Orvy Pro Analytics - Halvex Lab');
  assert.equal(await page.locator(byId('nav-builder')).getAttribute('href'), '/pro/builder');
  assert.match(await page.locator(byId('nav-analytics')).getAttribute('class'), /\bactive\b/);

  // "/" follows the selected instrument.
  await open('/', page);
  assert.equal(path(page), '/pro/dashboard');

  await open('/scanner/builder', page);
  assert.equal(await page.locator(byId('instrument-mode-select')).inputValue(), 'Orvy Scanner');
  await page.locator(byId('instrument-mode-select')).click();
  await page.getByRole('option', { name: 'Orvy Pro' }).click();
  await idle(page);
  assert.equal(path(page), '/pro/builder');
  assert.equal(await page.locator(byId('nav-dashboard')).getAttribute('href'), '/pro/dashboard');

  // On a page of no instrument only the selector changes.
  await open('/reports', page);
  await page.locator(byId('instrument-mode-select')).click();
  await page.getByRole('option', { name: 'Orvy Scanner' }).click();
  await idle(page);
  assert.equal(path(page), '/reports');
  assert.match(await page.locator(byId('nav-reports')).getAttribute('class'), /\bactive\b/);
  await shot(page, 'shell-routing');
  await page.context().close();
});

test('a browser store naming another user than the session shows only what guests may see', async () => {
  server.setSetting('guest_access_enabled', 'false');
  const page = await open('/scanner/dashboard');
  await signIn(page, 'ann', 'ann-pw');
  assert.equal(await text(page, 'current-user'), 'ann (user)');
  await page.evaluate(() => localStorage.setItem('webui:store:user-store', JSON.stringify({ username: 'admin', role: 'admin' })));
  await page.reload();
  await idle(page);
  assert.match(await text(page, 'dashboard-content'), /Sign in required\s+Please sign in \(top-right\) to view dashboard data\./);
  assert.equal(await visible(page, 'nav-admin'), false, 'the role comes from the account, not the store');

  // A deleted account loses its session at once.
  await page.evaluate(() => localStorage.setItem('webui:store:user-store', JSON.stringify({ username: 'ann', role: 'user' })));
  await page.reload();
  await idle(page);
  assert.doesNotMatch(await text(page, 'app-pages'), /Sign in required/);
  server.deleteUser('ann');
  await page.reload();
  await idle(page);
  assert.equal(await text(page, 'current-user'), 'Guest');
  assert.match(await text(page, 'app-pages'), /Sign in required/);
  server.createUser('ann', 'ann-pw');
  await page.context().close();
});

test('another administrator replacing the password also records the admin password as changed', async () => {
  server.setSetting('guest_access_enabled', 'false');
  server.setSetting('admin_password_changed', 'false');
  server.createUser('root2', 'root2-pw', 'admin');
  const page = await open('/scanner/dashboard');
  await signIn(page, 'root2', 'root2-pw');
  assert.ok(await visible(page, 'force-password-open'), 'forced while the setting is not "true"');
  await page.locator(byId('force-password-open')).click();
  await idle(page);
  await page.locator(byId('password-current')).fill('root2-pw');
  await page.locator(byId('password-new')).fill('root2-new');
  await page.locator(byId('password-confirm')).fill('root2-new');
  await page.locator(byId('password-save')).click();
  await idle(page);
  assert.ok(await closed(page, 'password-current'));
  assert.equal(server.getSetting('admin_password_changed'), 'true');
  assert.ok(await visible(page, 'nav-data-manager'));
  await page.context().close();
});
