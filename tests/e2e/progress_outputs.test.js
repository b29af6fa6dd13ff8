'use strict';
// Jobs from the page with honest progress: a bitrate ceiling that holds on a busy picture, rows
// that never go backwards over two passes, "已停止" rows after Stop, failure styles, finished
// rows with a thumbnail and their two actions, and the multi page's folder without sub-folders.
// The desktop's opener and file manager are the named fakes of tests/support/fakes (no desktop
// exists where the tests run), found first on the program's PATH.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, tempDir, useSession, makePicture, makeTone, readLog, waitFor } = require('./lib/harness');


const FAKES = path.join(__dirname, '..', 'support', 'fakes');
let server;
let page;
let desktopLog;
const dialogs = [];
const dirs = {};

useSession({
  prepare: async () => {
    const root = tempDir('lm-e2e-progress-');
    const bin = path.join(root, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(path.join(FAKES, 'fake_xdg_open.sh'), path.join(bin, 'xdg-open'));
    fs.symlinkSync(path.join(FAKES, 'fake_gdbus.sh'), path.join(bin, 'gdbus'));
    desktopLog = path.join(root, 'desktop.log');
    Object.assign(dirs, {
      busy: path.join(root, 'busy'), pics: path.join(root, 'pics'), many: path.join(root, 'many'),
      audio: path.join(root, 'audio'), flat: path.join(root, 'flat'), root,
    });
    // Noise: every pixel differs, so only the ceiling keeps the stream small.
    fs.mkdirSync(dirs.busy, { recursive: true });
    execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
      'nullsrc=s=320x180,geq=lum=random(1)*255:cb=random(2)*255:cr=random(3)*255', '-frames:v', '1',
      path.join(dirs.busy, 'noise.png')]);
    for (const [i, c] of ['red', 'green'].entries()) makePicture(path.join(dirs.pics, `p${i}.png`), 64, 36, c);
    for (let i = 0; i < 30; i++) makePicture(path.join(dirs.many, `m${String(i).padStart(2, '0')}.png`), 96, 54, `0x${(i * 8).toString(16).padStart(2, '0')}6080`);
    makeTone(path.join(dirs.audio, 't1.wav'), 0.6);
    makeTone(path.join(dirs.audio, 't2.wav'), 0.6);
    makePicture(path.join(dirs.flat, 'only.png'), 64, 36);
    return { env: { PATH: bin + ':' + process.env.PATH, LUMERRA_FAKE_DESKTOP_LOG: desktopLog } };
  },
  onPage: (p) => p.on('dialog', (d) => { dialogs.push(d.message()); return d.dismiss(); }),
  ready: async (s) => { ({ server, page } = s); },
});

async function fill(values) {
  for (const [id, v] of Object.entries(values)) await page.fill('#' + id, String(v));
}

async function waitDone(timeout = 120000) {
  await page.waitForFunction(() => /^(任务完成|任务失败|已停止|任务已停止)/.test(document.getElementById('progress-summary-single').textContent),
    null, { timeout });
  return page.textContent('#progress-summary-single');
}

function outputsIn(dir) {
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => f.endsWith('.mp4')) : [];
}

// Every change of a row's state and bar, from the first event on.
async function watchRows() {
  await page.evaluate(() => {
    window.__rowTrail = new Map();
    const body = document.getElementById('ptable-single');
    const note = () => {
      for (const tr of body.rows) {
        if (!window.__rowTrail.has(tr)) window.__rowTrail.set(tr, []);
        const trail = window.__rowTrail.get(tr);
        const step = (tr.dataset.state || '') + '@' + tr.cells[4].firstChild.firstChild.style.width;
        if (trail[trail.length - 1] !== step) trail.push(step);
      }
    };
    window.__rowObserver = new MutationObserver(note);
    window.__rowObserver.observe(body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

async function rowTrails() {
  return page.evaluate(() => {
    window.__rowObserver.disconnect();
    return Array.from(document.getElementById('ptable-single').rows).map((tr) => window.__rowTrail.get(tr) || []);
  });
}

bridgeTest('an 800k ceiling holds on a busy picture, in a long video and in a short one', async () => {
  await page.click('input[name="plan"][value="fixed"]');
  await page.click('input[name="effmode"][value="selected"]');
  // A short video is where the encoder's start-up allowance would show: it is spent once.
  for (const seconds of [15, 3]) {
    const out = path.join(dirs.root, 'out-busy-' + seconds);
    await fill({ 's-imageDir': dirs.busy, 's-outputDir': out, 's-width': 320, 's-height': 180, 's-fps': 25,
      's-durMin': seconds, 's-durMax': seconds, 's-zoom': 1.5, 's-bitrate': '800k' });
    await page.click('#btn-start-single');
    assert.equal(await waitDone(), '任务完成：成功 1，失败 0，跳过 0');
    const [file] = outputsIn(out);
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
      'stream=bit_rate,codec_name', '-of', 'json', path.join(out, file)]).toString());
    const bitRate = Number(probe.streams[0].bit_rate);
    // The ceiling is what the user asked for, within 10 %; the busy picture uses most of it.
    assert.ok(bitRate > 400000 && bitRate <= 880000, seconds + ' s video stream at ' + bitRate + ' bit/s');
  }
  await page.fill('#s-bitrate', '6M');
  await page.click('input[name="effmode"][value="random"]');
});

bridgeTest('over two passes every output gets its own row and no row goes backwards', async () => {
  const out = path.join(dirs.root, 'out-passes');
  await page.click('input[name="plan"][value="matchAudio"]');
  await fill({ 's-imageDir': dirs.pics, 's-audioDir': dirs.audio, 's-outputDir': out, 's-width': 64, 's-height': 36,
    's-fps': 10, 's-targetCount': 3 });
  await page.waitForFunction(() => document.getElementById('s-targetCount-note').textContent === '将制作 4 个视频', null, { timeout: 5000 });
  await watchRows();
  await page.click('#btn-start-single');
  assert.equal(await waitDone(), '任务完成：成功 4，失败 0，跳过 0');
  const rows = await page.$$eval('#ptable-single tr', (trs) => trs.map((tr) => [tr.cells[0].textContent, tr.cells[2].textContent, tr.dataset.state]));
  assert.deepEqual(rows, [['1', '完成', 'done'], ['2', '完成', 'done'], ['3', '完成', 'done'], ['4', '完成', 'done']]);
  for (const trail of await rowTrails()) {
    const widths = trail.map((s) => parseFloat(s.split('@')[1]) || 0);
    for (let i = 1; i < widths.length; i++) assert.ok(widths[i] >= widths[i - 1], 'bar went back: ' + trail.join(' → '));
    const end = trail.indexOf(trail.find((s) => s.startsWith('done@')));
    assert.ok(end >= 0 && end === trail.length - 1, 'row changed after it ended: ' + trail.join(' → '));
  }
  assert.equal(outputsIn(out).length, 4);
  assert.equal(await page.getAttribute('#progress-summary-single', 'class'), 'progress-summary ok');
  await fill({ 's-targetCount': 999 });
  await page.click('input[name="plan"][value="fixed"]');
});

bridgeTest('finished rows show a thumbnail and open or reveal their video', async () => {
  const out = path.join(dirs.root, 'out-passes');
  const tr = page.locator('#ptable-single tr').first();
  const thumb = tr.locator('img.thumb');
  await page.waitForFunction(() => {
    const img = document.querySelector('#ptable-single tr img.thumb');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 30000 });
  assert.equal(await thumb.evaluate((img) => img.naturalWidth), 160);
  assert.match(await thumb.getAttribute('src'), /^data:image\/jpeg;base64,/);
  const name = await tr.locator('.detail-text').textContent();
  assert.ok(outputsIn(out).includes(name), name);
  const file = path.join(out, name);

  fs.rmSync(desktopLog, { force: true });
  await tr.locator('button.row-play').click();
  await waitFor(() => fs.existsSync(desktopLog) && fs.readFileSync(desktopLog, 'utf8').includes('xdg-open ' + file), { what: 'the player' });
  await tr.locator('button.row-reveal').click();
  await waitFor(() => fs.readFileSync(desktopLog, 'utf8').includes('org.freedesktop.FileManager1.ShowItems'), { what: 'the file manager' });
  assert.match(fs.readFileSync(desktopLog, 'utf8'), new RegExp('ShowItems \\[\'file://' + out.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '/'));

  // A file that is gone is refused in the program's words.
  const gone = await server.invoke('open_file', { path: path.join(out, 'gone.mp4') });
  assert.deepEqual(gone, { ok: false, error: '文件不存在：' + path.join(out, 'gone.mp4') });
});

bridgeTest('Stop ends every unfinished row as 已停止', async () => {
  const out = path.join(dirs.root, 'out-stop');
  await fill({ 's-imageDir': dirs.many, 's-outputDir': out, 's-width': 320, 's-height': 180, 's-fps': 25, 's-durMin': 4, 's-durMax': 4 });
  await page.waitForFunction(() => document.getElementById('s-imageHint').textContent.startsWith('识别到 30 张图片'), null, { timeout: 5000 });
  await page.click('#btn-start-single');
  await page.waitForFunction(() => !document.getElementById('btn-stop-single').disabled, null, { timeout: 60000 });
  await page.waitForFunction(() => /^已完成 \d+ \/ 30　·　用时 \d\d:\d\d/.test(document.getElementById('progress-summary-single').textContent), null, { timeout: 10000 });
  await page.locator('#ptable-single tr').first().waitFor({ timeout: 60000 });
  await page.click('#btn-stop-single');
  const message = await waitDone(60000);
  assert.match(message, /^(已停止：|任务已停止)/);
  const states = await page.$$eval('#ptable-single tr', (trs) => trs.map((tr) => [tr.cells[2].textContent, tr.cells[2].firstChild.className]));
  assert.ok(states.length > 0);
  for (const [text, cls] of states) {
    assert.ok((text === '完成' && cls === 'tag ok') || (text === '已停止' && cls === 'tag warn'), text + ' ' + cls);
  }
  assert.ok(states.some(([text]) => text === '已停止'), JSON.stringify(states));
  assert.equal(await page.getAttribute('#progress-summary-single', 'class'), 'progress-summary warn');
  await page.locator('#toast-wrap .toast.warn', { hasText: message }).waitFor();
});

bridgeTest('failures use the error style in the summary, the toast and the log', async () => {
  const out = path.join(dirs.root, 'out-fail');
  const broken = path.join(dirs.root, 'broken');
  fs.mkdirSync(broken, { recursive: true });
  for (const n of ['a.jpg', 'b.jpg']) fs.writeFileSync(path.join(broken, n), 'not a picture');
  await fill({ 's-imageDir': broken, 's-outputDir': out, 's-width': 64, 's-height': 36, 's-fps': 10, 's-durMin': 0.5, 's-durMax': 0.5 });
  await page.click('#btn-start-single');
  const message = await waitDone();
  assert.equal(message, '任务完成：成功 0，失败 2，跳过 0');
  assert.equal(await page.getAttribute('#progress-summary-single', 'class'), 'progress-summary error');
  await page.locator('#toast-wrap .toast.err', { hasText: message }).waitFor();
  // Toasts of earlier jobs may fold into the log meanwhile: look for this job's own line.
  const last = await page.$eval('#log-body', (b, text) => Array.from(b.children).filter((l) => l.lastChild.textContent === text).pop().className, message);
  assert.equal(last, 'log-line error');
  const failed = await page.$$eval('#ptable-single tr', (trs) => trs.map((tr) => tr.cells[2].firstChild.className));
  assert.deepEqual(failed, ['tag err', 'tag err']);
});

bridgeTest('the multi page check reports a folder without sub-folders as an error', async () => {
  await page.click('.nav-item[data-page="multi"]');
  await page.fill('#m-sourceDir', dirs.flat);
  await page.click('#btn-precheck-multi');
  await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
  assert.equal(await page.textContent('#precheck-sum .sum-err'), '1 个错误');
  assert.doesNotMatch(await page.textContent('#precheck-sum'), /素材都没问题/);
  const first = await page.$eval('#precheck-body tbody tr', (tr) => [tr.className, tr.cells[0].lastChild.textContent, tr.cells[1].textContent]);
  assert.deepEqual(first, ['lv-error', '文件夹', '错误 素材目录下没有子文件夹，无法制作：' + dirs.flat]);
  await page.click('#btn-precheck-close');
  await page.click('.nav-item[data-page="single"]');
});

bridgeTest('folder hints count again after a job has moved pictures away', async () => {
  const pics = path.join(dirs.root, 'moving');
  for (const [i, c] of ['red', 'blue'].entries()) makePicture(path.join(pics, `q${i}.png`), 64, 36, c);
  await page.click('input[name="plan"][value="matchAudio"]');
  await fill({ 's-imageDir': pics, 's-audioDir': dirs.audio, 's-outputDir': path.join(dirs.root, 'out-move'),
    's-width': 64, 's-height': 36, 's-fps': 10, 's-targetCount': 1 });
  await page.check('#s-deleteUsed');
  await page.waitForFunction(() => document.getElementById('s-imageHint').textContent === '识别到 2 张图片、0 个音频', null, { timeout: 5000 });
  // This time the confirmation is accepted.
  const accepted = [];
  page.removeAllListeners('dialog');
  page.on('dialog', (d) => { accepted.push(d.message()); return d.accept(); });
  try {
    await page.click('#btn-start-single');
    await waitDone();
  } finally {
    page.removeAllListeners('dialog');
    page.on('dialog', (d) => { dialogs.push(d.message()); return d.dismiss(); });
  }
  assert.equal(accepted.length, 1);
  assert.match(accepted[0], /^你勾选了「使用过的图片自动移走」。/);
  await page.waitForFunction(() => document.getElementById('s-imageHint').textContent === '识别到 0 张图片、0 个音频', null, { timeout: 5000 });
  await page.uncheck('#s-deleteUsed');
  await page.click('input[name="plan"][value="fixed"]');
  const lines = await readLog(page);
  assert.ok(!lines.some((l) => /已移走/.test(l)));
});
