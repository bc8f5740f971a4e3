// Starts the real application (halvex-lab-dev) on a fresh runtime folder and a free port, and edits its
// internal database the way an administrator's pages would (settings, accounts).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pbkdf2Sync, randomBytes } from 'node:crypto';
import { buildDir, byId, idle } from '../lib/harness.mjs';

export const INITIAL_ADMIN_PASSWORD = 'first-pw-e2e';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function startShell({ env = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'halvex-e2e-shell-'));
  const port = await freePort();
  const exe = join(buildDir, 'src', 'zorovuder', 'ui', 'app', 'halvex-lab-dev');
  const childEnv = { ...process.env, HALVEX_APPDATA_DIR: root, HALVEX_PORT: String(port),
    HALVEX_INITIAL_ADMIN_PASSWORD: INITIAL_ADMIN_PASSWORD, ...env };
  delete childEnv.DB_URL;
  if (env.DB_URL) childEnv.DB_URL = env.DB_URL;
  const child = spawn(exe, [], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('halvex-lab-dev did not start: ' + out)); }, 30000);
    const onData = (d) => {
      out += d;
      if (/serving on http/.test(out)) { clearTimeout(timer); resolve(); }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`halvex-lab-dev exited (${code}): ${out}`)); });
  });
  const db = join(root, 'internal.db');
  const sql = (statement) => execFileSync('sqlite3', ['-cmd', '.timeout 5000', db, statement], { encoding: 'utf8' });
  return {
    url: `http://127.0.0.1:${port}`,
    root,
    output: () => out,
    setSetting(key, value) {
      const v = value.replace(/'/g, "''");
      sql(`INSERT INTO settings(key, value, updated_at) VALUES ('${key}', '${v}', CURRENT_TIMESTAMP) ` +
        `ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at;`);
    },
    // Accounts as the Admin page makes them: PBKDF2-HMAC-SHA256, 200000 iterations.
    createUser(username, password, role = 'user') {
      const salt = randomBytes(16);
      const hash = pbkdf2Sync(password, salt, 200000, 32, 'sha256').toString('hex');
      sql(`INSERT INTO users(username, password_hash, role, is_active, created_at) VALUES ` +
        `('${username}', 'pbkdf2$${salt.toString('hex')}$${hash}', '${role}', 1, CURRENT_TIMESTAMP);`);
    },
    getSetting(key) {
      return sql(`SELECT value FROM settings WHERE key = '${key}';`).trim();
    },
    deleteUser(username) { sql(`DELETE FROM users WHERE username = '${username}';`); },
    stop: () => new Promise((resolve) => {
      child.once('exit', () => { rmSync(root, { recursive: true, force: true }); resolve(); });
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), 4000);
    }),
  };
}

// The shell on a fresh small demo lab (an SQLite file and its PL image folder) with one user account.
// `sql` reads the lab database; `stop` also removes the lab.
export async function startDemoLabShell(prefix, { username, password }) {
  const labDir = mkdtempSync(join(tmpdir(), prefix));
  const dbFile = join(labDir, 'lab.db');
  const images = join(labDir, 'images');
  try {
    const gen = join(buildDir, 'tools', 'demo_lab', 'halvex-demo-lab');
    execFileSync(gen, ['--out', dbFile, '--size', 'small', '--image-dir', images, '--replace']);
    const server = await startShell({ env: { DB_URL: `sqlite:///${dbFile}`, HALVEX_PL_IMAGE_REPOSITORY_ROOT: images } });
    server.createUser(username, password);
    const stopShell = server.stop;
    return Object.assign(server, {
      sql: (statement) => execFileSync('sqlite3', [dbFile, statement], { encoding: 'utf8' }).trim(),
      stop: async () => { await stopShell(); rmSync(labDir, { recursive: true, force: true }); },
    });
  } catch (e) {
    rmSync(labDir, { recursive: true, force: true });
    throw e;
  }
}

// Signs in through the header's dialog, by the button or by Enter in the password field.
export async function signIn(page, user, password, { enter = false } = {}) {
  await page.locator(byId('open-login')).click();
  await page.locator(byId('login-username')).fill(user);
  await page.locator(byId('login-password')).fill(password);
  if (enter) await page.locator(byId('login-password')).press('Enter');
  else await page.locator(byId('login-submit')).click();
  await idle(page);
}
