'use strict';
// Entry point for CTest: node run.js <path of the lumerra binary> [test files...]
// Runs the page tests one file at a time (each file is one browser session and one program).
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const SKIP = 77;
const bin = process.argv[2];
if (!bin || !fs.existsSync(bin)) {
  console.error('usage: node run.js <lumerra binary> [test files...]');
  process.exit(2);
}
if (!fs.existsSync(path.join(__dirname, 'node_modules', 'playwright-core'))) {
  console.error('playwright-core is not installed: run `npm ci` in tests/e2e (scripts/test.sh does)');
  process.exit(SKIP);
}
const chromium = process.env.LUMERRA_CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) {
  console.error('Chromium not found at ' + chromium + ' (Debian package chromium)');
  process.exit(SKIP);
}
const files = process.argv.slice(3).length
  ? process.argv.slice(3)
  : fs.readdirSync(__dirname).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join(__dirname, f));
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
  stdio: 'inherit',
  env: { ...process.env, LUMERRA_BIN: path.resolve(bin) },
});
process.exit(r.status === null ? 1 : r.status);
