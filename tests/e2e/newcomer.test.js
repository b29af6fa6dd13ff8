'use strict';
// The page as a newcomer meets it, against the real program without a desktop: one product
// name, a folder picker that cannot open answering so, every number judged at the field and
// by the program alike, an honest material check and start, a refused start that clears the
// last job's rows, a large sticker cut to a fifth of the width, and ffmpeg's failures naming
// plain paths.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, tempDir, useSession, makePicture, makeTone, readLog } = require('./lib/harness');

let server;
let page;
const dirs = {};

useSession({
  prepare: async () => {
    const root = tempDir('lm-e2e-newcomer-');
    Object.assign(dirs, {
      root, missing: path.join(root, 'missing'), out: path.join(root, 'out'),
      mp3only: path.join(root, 'mp3 only'), layout: path.join(root, 'layout'), empty: path.join(root, 'empty'),
      black: path.join(root, 'black'), tracks: path.join(root, 'tracks'), stickers: path.join(root, 'stickers'),
      songs: path.join(root, 'songs'),
    });
    makeTone(path.join(dirs.mp3only, 'song.mp3'), 0.5);
    fs.writeFileSync(path.join(dirs.mp3only, 'notes.txt'), 'not material\n');
    makePicture(path.join(dirs.layout, 'a', 'p1.png'), 64, 36);
    makePicture(path.join(dirs.layout, 'a', 'p2.png'), 64, 36, 'red');
    makePicture(path.join(dirs.layout, 'b', 'q.png'), 64, 36);
    fs.mkdirSync(path.join(dirs.layout, 'c'), { recursive: true });
    fs.writeFileSync(path.join(dirs.layout, 'c', 'readme.txt'), 'no pictures here\n');
    fs.mkdirSync(dirs.empty, { recursive: true });
    makePicture(path.join(dirs.black, 'night.png'), 540, 960, 'black');
    makeTone(path.join(dirs.tracks, 'short.wav'), 0.6);
    makePicture(path.join(dirs.stickers, 'logo.png'), 270, 135, 'red');
    // Text under an audio name: ffmpeg refuses it, naming the file.
    fs.mkdirSync(dirs.songs, { recursive: true });
    fs.writeFileSync(path.join(dirs.songs, 'fake.mp3'), 'this is no sound at all\n');
    // No desktop: the folder picker has nowhere to open.
    return { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } };
  },
  ready: async (s) => { ({ server, page } = s); },
});

async function fill(values) {
  for (const [id, v] of Object.entries(values)) await page.fill('#' + id, String(v));
}

async function goTo(pageId) {
  await page.click(`.nav-item[data-page="${pageId}"]`);
}

function toastWith(kind, text) {
  return page.locator(`#toast-wrap .toast.${kind}`, { hasText: text });
}

async function waitSummary(job, pattern, timeout = 120000) {
  await page.waitForFunction(([id, source]) => new RegExp(source).test(document.getElementById(id).textContent),
    ['progress-summary-' + job, pattern.source], { timeout });
  return page.textContent('#progress-summary-' + job);
}

bridgeTest('one product name: tab title, brand, sidebar, heading and tutorial', async () => {
  const env = (await server.invoke('get_env')).value;
  assert.equal(await page.title(), 'Lumerra ' + env.version + ' · 使用有问题请联系客服或观看视频教程');
  assert.equal(await page.textContent('.brand-name'), 'Lumerra');
  assert.equal(await page.textContent('.brand-ver'), 'v' + env.version);
  assert.equal(await page.textContent('.nav-item[data-page="single"]'), '图片成片');
  await goTo('help');
  assert.ok(await page.isVisible('#page-help h2:has-text("图片成片（最常用）")'));
  await goTo('single');
  assert.equal(await page.textContent('#page-title'), '图片成片');
  const text = await page.evaluate(() => document.body.innerText + document.title);
  assert.doesNotMatch(text, /zuviv|ruredi|norvanesoft/);
});

bridgeTest('a folder picker that cannot open says so and how to go on', async () => {
  await page.click('button.pick[data-target="s-imageDir"]');
  await toastWith('err', '无法打开选择文件夹窗口，请直接粘贴路径').waitFor({ timeout: 10000 });
  assert.equal(await page.evaluate(() => document.activeElement.id), 's-imageDir');
});

// The note beside a field: its text and its kind (refuse, warn, use or none).
async function note(id) {
  return page.evaluate((fieldId) => {
    const n = document.getElementById(fieldId + '-note');
    return n ? { text: n.textContent, kind: n.className.replace('field-note', '').trim() } : null;
  }, id);
}

bridgeTest('every number: refused at the field and by the program, edges accepted, the used value shown', async () => {
  await page.click('input[name="plan"][value="fitMusic"]');
  await page.selectOption('#s-transition', 'fade');
  const base = {
    's-width': '1920', 's-height': '1080', 's-fps': '30', 's-durMin': '3', 's-durMax': '3', 's-zoom': '1.5',
    's-transitionSec': '0.5', 's-targetCount': '1',
  };
  // [fields typed over the defaults, the field whose note speaks, its note, the request's encode
  //  members or top-level members, the program's refusal or null when it accepts]
  const cases = [
    [{ 's-width': '15' }, 's-width', { text: '至少 16 像素', kind: 'refuse' }, { encode: { width: 15 } }, 'encode.width 应为16 到 16384 之间的整数'],
    [{ 's-width': '0' }, 's-width', { text: '至少 16 像素', kind: 'refuse' }, { encode: { width: 0 } }, 'encode.width 应为16 到 16384 之间的整数'],
    [{ 's-height': '3' }, 's-height', { text: '至少 16 像素', kind: 'refuse' }, { encode: { height: 3 } }, 'encode.height 应为16 到 16384 之间的整数'],
    [{ 's-height': '16385' }, 's-height', { text: '超过编码器上限 16384', kind: 'refuse' }, { encode: { height: 16385 } }, 'encode.height 应为16 到 16384 之间的整数'],
    [{ 's-width': '16', 's-height': '16384' }, 's-width', { text: '', kind: '' }, { encode: { width: 16, height: 16384 } }, null],
    [{ 's-width': '1081' }, 's-width', { text: '将使用 1080', kind: 'use' }, { encode: { width: 1081 } }, null],
    [{ 's-fps': '0' }, 's-fps', { text: '帧率要在 1 到 120 之间', kind: 'refuse' }, { encode: { fps: 0 } }, 'encode.fps 应为1 到 120 之间的整数'],
    [{ 's-fps': '1000' }, 's-fps', { text: '帧率要在 1 到 120 之间', kind: 'refuse' }, { encode: { fps: 1000 } }, 'encode.fps 应为1 到 120 之间的整数'],
    [{ 's-fps': '1' }, 's-fps', { text: '', kind: '' }, { encode: { fps: 1 } }, null],
    [{ 's-fps': '120' }, 's-fps', { text: '', kind: '' }, { encode: { fps: 120 } }, null],
    [{ 's-durMin': '0' }, 's-durMax', { text: '最短时长要大于 0 秒', kind: 'refuse' }, { encode: { durMin: 0 } }, 'encode.durMin 应为大于 0 的秒数'],
    [{ 's-durMax': '-1' }, 's-durMax', { text: '最长时长要大于 0 秒', kind: 'refuse' }, { encode: { durMax: -1 } }, 'encode.durMax 应为大于 0 的秒数'],
    [{ 's-durMin': '5', 's-durMax': '2' }, 's-durMax', { text: '最短时长不能大于最长时长', kind: 'refuse' }, { encode: { durMin: 5, durMax: 2 } }, 'encode.durMin 不能大于 encode.durMax'],
    [{ 's-durMin': '2', 's-durMax': '5' }, 's-durMax', { text: '', kind: '' }, { encode: { durMin: 2, durMax: 5 } }, null],
    [{ 's-zoom': '0' }, 's-zoom', { text: '放大倍数要在 1 到 10 之间', kind: 'refuse' }, { encode: { zoom: 0 } }, 'encode.zoom 应为1 到 10 之间的数字'],
    [{ 's-zoom': '0.5' }, 's-zoom', { text: '放大倍数要在 1 到 10 之间', kind: 'refuse' }, { encode: { zoom: 0.5 } }, 'encode.zoom 应为1 到 10 之间的数字'],
    [{ 's-zoom': '100' }, 's-zoom', { text: '放大倍数要在 1 到 10 之间', kind: 'refuse' }, { encode: { zoom: 100 } }, 'encode.zoom 应为1 到 10 之间的数字'],
    [{ 's-zoom': '1' }, 's-zoom', { text: '不做动态效果', kind: 'use' }, { encode: { zoom: 1 } }, null],
    [{ 's-zoom': '10' }, 's-zoom', { text: '', kind: '' }, { encode: { zoom: 10 } }, null],
    [{ 's-transitionSec': '0' }, 's-transitionSec', { text: '时长要大于 0 秒', kind: 'refuse' }, { encode: { transition: 'fade', transitionSec: 0 } }, 'encode.transitionSec 应为大于 0 的秒数'],
    [{ 's-transitionSec': '10' }, 's-transitionSec', { text: '将使用 1.5 秒（最长为单图时长的一半）', kind: 'use' }, { encode: { transition: 'fade', transitionSec: 10 } }, null],
    [{ 's-transitionSec': '10', 's-durMin': '8', 's-durMax': '8' }, 's-transitionSec', { text: '将使用 3 秒（转场最长 3 秒）', kind: 'use' }, { encode: { transition: 'fade', transitionSec: 10 } }, null],
    [{ 's-transitionSec': '1.5' }, 's-transitionSec', { text: '', kind: '' }, { encode: { transition: 'fade', transitionSec: 1.5 } }, null],
    [{ 's-targetCount': '0' }, 's-targetCount', { text: '至少制作 1 个', kind: 'refuse' }, { targetCount: 0 }, 'targetCount 应为不小于 1 的整数'],
  ];
  for (const [typedValues, noteId, want, patch, refusal] of cases) {
    const label = JSON.stringify(typedValues);
    await fill(base);
    await fill(typedValues);
    assert.deepEqual(await note(noteId), want, label);
    assert.equal(await page.isDisabled('#btn-start-single'), want.kind === 'refuse', label);

    // The program reads the same value the same way. A request it accepts goes on to the
    // folders, which are missing here.
    const req = { imageDir: dirs.missing, audioDir: dirs.missing, outputDir: dirs.out, plan: 'fitMusic', ...patch };
    const answer = await server.invoke('start_single', { req });
    assert.equal(answer.ok, false, label);
    assert.equal(answer.error, refusal ? '请求参数错误：字段 ' + refusal : '目录不存在或不可访问: ' + dirs.missing, label);
  }
  // Both ends of the picture time refused at once: one note, both fields marked.
  await fill({ ...base, 's-durMin': '0', 's-durMax': '0' });
  assert.equal(await page.locator('.field-note', { hasText: '时长要大于 0 秒' }).count(), 1);
  await fill({ 's-durMin': '5', 's-durMax': '2' });
  assert.deepEqual(await page.$$eval('#s-durMin, #s-durMax', (ns) => ns.map((n) => n.classList.contains('invalid'))), [true, true]);
  await fill({ ...base, 's-targetCount': '999' });
  await page.selectOption('#s-transition', '');
  await page.click('input[name="plan"][value="fixed"]');
});

bridgeTest('a folder without pictures is an error in the check and at Start, in the same words', async () => {
  const noPictures = '图片目录没有可用图片（支持 jpg/jpeg/jpe/jfif/png/bmp/webp）：' + dirs.mp3only;
  await fill({ 's-imageDir': dirs.mp3only, 's-outputDir': dirs.out });
  await page.click('#btn-precheck-single');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
    assert.equal(await page.textContent('#precheck-sum'), '共 0 张图片、1 个音频　·　1 个错误　·　0 个提示');
    assert.equal(await page.textContent('#precheck-sum .sum-err'), '1 个错误');
    assert.equal(await page.locator('#precheck-sum .sum-warn').count(), 0, 'a zero count is not coloured');
    const rows = await page.$$eval('#precheck-body tbody tr', (trs) => trs.map((tr) => [tr.className, tr.cells[0].textContent, tr.cells[1].textContent]));
    assert.deepEqual(rows[0], ['lv-error', 'mp3 only文件夹', '错误 ' + noPictures]);
    assert.equal(rows.length, 2);
    assert.equal(rows[1][1], 'song.mp3音频');
  } finally {
    await page.click('#btn-precheck-close');
  }

  const logStart = (await readLog(page)).length;
  await page.click('#btn-start-single');
  await toastWith('err', noPictures).waitFor({ timeout: 10000 });
  assert.equal(await page.textContent('#progress-summary-single'), '启动失败：' + noPictures);
  assert.ok(!(await readLog(page)).slice(logStart).includes('任务已启动'));

  // A folder that is not there: the check and Start name it alike.
  const gone = '目录不存在或不可访问: ' + dirs.missing;
  await fill({ 's-imageDir': dirs.missing });
  await page.click('#btn-precheck-single');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('预检失败：'), null, { timeout: 30000 });
    assert.equal(await page.textContent('#precheck-sum'), '预检失败：' + gone);
  } finally {
    await page.click('#btn-precheck-close');
  }
  await page.click('#btn-start-single');
  await toastWith('err', gone).waitFor({ timeout: 10000 });
  assert.equal(await page.textContent('#progress-summary-single'), '启动失败：' + gone);
});

bridgeTest('the sub-folder check groups by sub-folder and warns about a mode no folder can serve', async () => {
  await goTo('multi');
  await page.click('input[name="mmode"][value="audio"]');
  await fill({ 'm-sourceDir': dirs.layout });
  await page.click('#btn-precheck-multi');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
    assert.match(await page.textContent('#precheck-sum'), /^共 3 张图片、0 个音频　·　0 个错误　·　\d+ 个提示　·　按「自动」：完整显示 3 张、裁切 0 张$/);
    const rows = await page.$$eval('#precheck-body tbody tr', (trs) => trs.map((tr) =>
      tr.className === 'group' ? '# ' + tr.textContent : tr.cells[0].firstChild.textContent + ' ' + tr.cells[1].firstChild.textContent));
    assert.deepEqual(rows, [
      'layout 提示',
      '# 子目录：a', 'p1.png 提示', 'p2.png 提示',
      '# 子目录：b', 'q.png 提示',
      '# 子目录：c', 'c 提示',
    ]);
    const details = await page.$$eval('#precheck-body tbody tr:not(.group)', (trs) => trs.map((tr) => tr.cells[1].lastChild.textContent));
    assert.equal(details[0], ' 所有子目录都没有音频：「模式 1」会全部按「每个图片持续」的秒数制作');
    assert.equal(details[details.length - 1], ' 子目录内没有图片，制作时会跳过');
  } finally {
    await page.click('#btn-precheck-close');
  }

  // A folder without sub-folders: the check and Start say the same.
  const flat = '素材目录下没有子文件夹，无法制作：' + dirs.mp3only;
  await fill({ 'm-sourceDir': dirs.mp3only, 'm-outputDir': dirs.out });
  await page.click('#btn-precheck-multi');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
    const first = await page.$eval('#precheck-body tbody tr', (tr) => [tr.className, tr.cells[1].textContent]);
    assert.deepEqual(first, ['lv-error', '错误 ' + flat]);
  } finally {
    await page.click('#btn-precheck-close');
  }
  await page.click('#btn-start-multi');
  await toastWith('err', flat).waitFor({ timeout: 10000 });
  await goTo('single');
});

// The bounding box of the sticker's red in the first frame of a video.
function redBox(video, width, height) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', video, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { maxBuffer: width * height * 3 + 1024 });
  let left = width, top = height, right = -1, bottom = -1;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 3;
      if (raw[i] > 128 && raw[i + 1] < 80 && raw[i + 2] < 80) {
        left = Math.min(left, x); right = Math.max(right, x);
        top = Math.min(top, y); bottom = Math.max(bottom, y);
      }
    }
  }
  return { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

bridgeTest('a large sticker is cut to a fifth of the frame width, in the corner', async () => {
  const out = path.join(dirs.root, 'out-sticker');
  await page.click('input[name="plan"][value="matchAudio"]');
  await fill({ 's-imageDir': dirs.black, 's-audioDir': dirs.tracks, 's-stickerDir': dirs.stickers, 's-outputDir': out,
    's-width': 540, 's-height': 960, 's-fps': 10, 's-targetCount': 1 });
  await page.check('#s-useSticker');
  try {
    await page.click('#btn-start-single');
    assert.equal(await waitSummary('single', /^(任务完成|任务失败|已停止)/), '任务完成：成功 1，失败 0，跳过 0');
  } finally {
    await page.uncheck('#s-useSticker');
    await fill({ 's-stickerDir': '', 's-audioDir': '', 's-width': 1920, 's-height': 1080, 's-fps': 30, 's-targetCount': 999 });
    await page.click('input[name="plan"][value="fixed"]');
  }
  // The row's small picture keeps the video's upright shape.
  await page.waitForFunction(() => {
    const img = document.querySelector('#ptable-single tr img.thumb');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 30000 });
  const shown = await page.$eval('#ptable-single tr img.thumb', (img) => {
    const r = img.getBoundingClientRect();
    return { width: r.width, height: r.height };
  });
  assert.ok(shown.height > shown.width, JSON.stringify(shown));

  const [video] = fs.readdirSync(out).filter((f) => f.endsWith('.mp4'));
  // 270 x 135 in a 540-wide frame: 108 x 54, its corner 9 pixels (a sixtieth) from the frame's.
  const box = redBox(path.join(out, video), 540, 960);
  const near = (a, b) => Math.abs(a - b) <= 2;
  assert.ok(near(box.width, 108) && near(box.height, 54), JSON.stringify(box));
  assert.ok(near(box.x + box.width, 540 - 9) && near(box.y + box.height, 960 - 9), JSON.stringify(box));
});

bridgeTest('a refused start clears the last job; a failed MP3 row names its plain path', async () => {
  const out = path.join(dirs.root, 'out-mp3');
  await goTo('transcode');
  await fill({ 't-sourceDir': dirs.songs, 't-outputDir': out });
  await page.click('#btn-start-transcode');
  assert.equal(await waitSummary('transcode', /^(任务完成|任务失败|已停止)/), '任务完成：成功 0，失败 1，跳过 0');
  const detail = await page.$eval('#ptable-transcode tr', (tr) => tr.cells[3].textContent);
  assert.doesNotMatch(detail, /file:/);
  assert.ok(detail.includes(path.join(dirs.songs, 'fake.mp3')), detail);

  // Refused by the page: the red summary and the failed row give way to the reason.
  await fill({ 't-outputDir': '' });
  await page.click('#btn-start-transcode');
  await toastWith('warn', '请先选择音频成品目录').waitFor({ timeout: 5000 });
  assert.equal(await page.textContent('#progress-summary-transcode'), '启动失败：请先选择音频成品目录');
  assert.equal(await page.locator('#ptable-transcode tr').count(), 0);

  // Refused by the program, at once, for a folder without audio.
  await fill({ 't-sourceDir': dirs.empty, 't-outputDir': out });
  await page.click('#btn-start-transcode');
  const none = '音频素材目录里没有音频文件（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：' + dirs.empty;
  await toastWith('err', none).waitFor({ timeout: 10000 });
  assert.equal(await page.textContent('#progress-summary-transcode'), '启动失败：' + none);
  await goTo('single');
});
