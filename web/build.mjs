// Bundles the client into ../assets/build: webui.js + webui.css (+ fonts), and Plotly as its own
// cached file. Works with Node 18 and newer.
import { build } from 'esbuild';
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, '..', 'assets', 'build');
mkdirSync(out, { recursive: true });

await build({
  entryPoints: { webui: join(here, 'src', 'index.jsx') },
  bundle: true,
  minify: true,
  sourcemap: false,
  format: 'iife',
  target: ['chrome110', 'firefox110', 'safari16'],
  outdir: out,
  jsx: 'automatic',
  loader: { '.woff2': 'file', '.woff': 'file', '.ttf': 'file' },
  assetNames: 'fonts/[name]-[hash]',
  define: { 'process.env.NODE_ENV': '"production"' },
  legalComments: 'none',
  logLevel: 'warning',
});
copyFileSync(join(here, 'node_modules', 'plotly.js-dist-min', 'plotly.min.js'), join(out, 'plotly.min.js'));
console.log('build-web: bundle written to', out);
