'use strict';
// Shared pieces of the page tests: a real `lumerra --serve` on 127.0.0.1 with its own data
// folder, Debian's Chromium driven by playwright-core, and tiny material made by ffmpeg.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.LUMERRA_CHROMIUM || '/usr/bin/chromium';
const NO_SERVE = process.env.LUMERRA_E2E_NO_SERVE === '1';

// A test that needs the program's serve mode; reported skipped on a build without it.
function bridgeTest(name, fn) {
  const { test } = require('node:test');
  return test(name, { skip: NO_SERVE && 'this build of lumerra has no --serve mode yet' }, fn);
}

// True, after marking the test skipped, when the program's command table lacks `name`
// (its own answer for an unknown command); any other answer means the command exists.
async function lacksCommand(t, server, name, args = {}) {
  const answer = await server.invoke(name, args);
  if (answer.ok === false && answer.error === '未知命令：' + name) {
    t.skip('the program does not offer ' + name + ' yet');
    return true;
  }
  return false;
}
const ARTIFACTS = path.join(__dirname, '..', 'artifacts');
const UI_DIR = path.join(__dirname, '..', '..', '..', 'ui');

function lumerraBin() {
  const bin = process.env.LUMERRA_BIN;
  if (!bin) throw new Error('LUMERRA_BIN is not set (run through tests/e2e/run.js)');
  return bin;
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A copy of the program deep enough that the tool search (its folder and six above it, the
// working folder) meets no ffmpeg of this machine.
function isolatedCopy() {
  const dir = path.join(tempDir('lm-e2e-alone-'), 'a', 'b', 'c', 'd', 'e', 'f', 'g');
  fs.mkdirSync(dir, { recursive: true });
  const copy = path.join(dir, path.basename(lumerraBin()));
  fs.copyFileSync(lumerraBin(), copy);
  fs.chmodSync(copy, 0o755);
  return copy;
}

// Starts the bridge with a fresh data folder and waits for its one address line.
// `env` adds to or overrides the environment; an undefined value removes a variable.
// `alone` runs an isolated copy of the program (see isolatedCopy).
async function startServer({ env = {}, dataRoot = tempDir('lm-e2e-data-'), alone = false } = {}) {
  const bin = alone ? isolatedCopy() : lumerraBin();
  const childEnv = { ...process.env, APPDATA: dataRoot, XDG_CONFIG_HOME: path.join(dataRoot, 'config'), ...env };
  for (const k of Object.keys(childEnv)) if (childEnv[k] === undefined) delete childEnv[k];
  const child = spawn(bin, ['--serve', '--no-browser', '--port', '0'], {
    env: childEnv,
    cwd: path.dirname(bin),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address line within 20 s; stderr: ' + stderr)), 20000);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('lumerra exited with ' + code + ': ' + stderr)); });
  });
  if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+$/.test(url)) throw new Error('unexpected address line: ' + url);
  const origin = new URL(url).origin;
  const token = new URL(url).searchParams.get('token');
  return {
    url, origin, token, dataRoot, child,
    dataDir: path.join(dataRoot, 'Lumerra'),
    stderr: () => stderr,
    // Calls a command the way the page does, for set-up steps outside the page.
    async invoke(cmd, args = {}) {
      const res = await fetch(origin + '/api/invoke/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Lumerra-Token': token },
        body: JSON.stringify(args),
      });
      return res.json();
    },
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    },
  };
}

// One browser session (fresh profile) per test group.
async function openBrowser() {
  const profile = tempDir('lm-e2e-profile-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1340, height: 860 },
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return {
    context, page, errors,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens the page and waits until boot has finished.
async function openPage(page, url) {
  await page.goto(url);
  await page.locator('#log-body .log-line', { hasText: 'Lumerra 已启动' }).waitFor({ state: 'attached', timeout: 30000 });
}

// Registers the hooks of one test group: one program and one browser session, the page
// opened and booted. `prepare` answers the options of startServer; `onPage` sees the page
// before it opens; `ready` runs last. (Root-level hooks of node's runner do not wait for
// each other, so a group's own set-up goes into `ready`.)
function useSession({ prepare = async () => ({}), onPage = () => {}, ready = async () => {} } = {}) {
  const { before, after } = require('node:test');
  const s = { server: null, browser: null, page: null };
  if (NO_SERVE) return s;
  before(async () => {
    s.server = await startServer(await prepare());
    s.browser = await openBrowser();
    s.page = s.browser.page;
    onPage(s.page);
    await openPage(s.page, s.server.url);
    await ready(s);
  });
  after(async () => {
    if (s.browser) await s.browser.close();
    if (s.server) await s.server.stop();
  });
  return s;
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

// ---- material ----

function ffmpeg(args) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
}

function makePicture(file, width, height, colour = 'steelblue') {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(['-f', 'lavfi', '-i', `color=c=${colour}:s=${width}x${height}`, '-frames:v', '1', file]);
}

function makeTone(file, seconds, channels = 2) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const layout = channels === 6 ? '5.1' : 'stereo';
  ffmpeg(['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-af', `aformat=channel_layouts=${layout}`, '-ar', '44100', file]);
}

function readLog(page) {
  return page.locator('#log-body .log-line').evaluateAll((lines) => lines.map((l) => l.lastChild.textContent));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(interval);
  }
}

module.exports = {
  ARTIFACTS, UI_DIR, bridgeTest, lacksCommand, tempDir, startServer, openBrowser, openPage, useSession, screenshot,
  makePicture, makeTone, readLog, sleep, waitFor,
};
