// Starts the framework's test application (tests/webui/test_app) for a journey.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, startServer } from '../lib/harness.mjs';

export async function startTestApp() {
  const bin = join(buildDir, 'tests', 'webui', 'webui_test_app');
  if (!existsSync(bin)) throw new Error('test application not built: ' + bin);
  return startServer(bin, ['--port', '0']);
}
