'use strict';
// Entry point for CTest: node run.js <path of the lumerra binary> [test files...]
// Runs the page tests one file at a time (each file is one browser session and one program).
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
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
// A program whose serve mode is not built yet cannot be tested; anything else it says is a
// failure of the tests that follow.
function serveModeBuilt() {
  return new Promise((resolve) => {
    const dataRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'lm-e2e-probe-'));
    const child = spawn(bin, ['--serve', '--no-browser', '--port', '0'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, APPDATA: dataRoot },
    });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.once('data', () => { child.kill('SIGTERM'); resolve(true); });
    child.once('exit', () => resolve(!/this mode is not built yet/.test(stderr)));
  });
}

async function main() {
  // Without the serve mode only the page's own logic can be tested; the other cases report
  // themselves skipped.
  const noServe = !(await serveModeBuilt());
  const files = process.argv.slice(3).length
    ? process.argv.slice(3)
    : fs.readdirSync(__dirname).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join(__dirname, f));
  const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], {
    stdio: 'inherit',
    env: { ...process.env, LUMERRA_BIN: path.resolve(bin), ...(noServe ? { LUMERRA_E2E_NO_SERVE: '1' } : {}) },
  });
  process.exit(r.status === null ? 1 : r.status);
}

main();
