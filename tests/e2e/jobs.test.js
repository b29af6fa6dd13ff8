'use strict';
// Jobs started from the page against the real program and ffmpeg: refusals and
// confirmations, a finished job, a stopped job, a busy slot and a job that fails at once.
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, lacksCommand, tempDir, useSession, screenshot, makePicture, readLog, waitFor } = require('./lib/harness');

let server;
let page;
const dialogs = [];   // messages of the confirmation boxes seen; every box is declined
const dirs = {};

function toastWith(kind, text) {
  return page.locator(`#toast-wrap .toast.${kind}`, { hasText: text });
}

async function fillSingle(values) {
  for (const [id, v] of Object.entries(values)) await page.fill('#' + id, String(v));
}

async function startButtonsIdle() {
  return page.$$eval('[id^="btn-start-"], [id^="btn-stop-"]', (bs) => bs.map((b) => [b.id, b.disabled]));
}
const IDLE = [
  ['btn-start-single', false], ['btn-stop-single', true], ['btn-start-multi', false],
  ['btn-stop-multi', true], ['btn-start-transcode', false], ['btn-stop-transcode', true],
];

// Waits for the job's summary to show how it ended; answers the summary.
async function waitDone(timeout = 120000, job = 'single') {
  const summary = '#progress-summary-' + job;
  try {
    await page.waitForFunction((id) => /^(任务完成|任务失败|已停止|任务已停止)/.test(document.querySelector(id).textContent),
      summary, { timeout });
  } catch (e) {
    const lines = await readLog(page);
    throw new Error('no end of the job; summary "' + (await page.textContent(summary)) + '"; log:\n' + lines.slice(-8).join('\n'));
  }
  return page.textContent(summary);
}

useSession({ prepare: async () => {
  const root = tempDir('lm-e2e-jobs-');
  Object.assign(dirs, {
    pics: path.join(root, 'pics'), many: path.join(root, 'many'), empty: path.join(root, 'empty'),
    audio: path.join(root, 'audio'), out: path.join(root, 'out'), out2: path.join(root, 'out2'),
    quiet: path.join(root, 'quiet'), mp3: path.join(root, 'mp3'),
  });
  for (const [i, colour] of ['red', 'green', 'blue'].entries()) makePicture(path.join(dirs.pics, `p${i}.jpg`), 64, 36, colour);
  for (let i = 0; i < 40; i++) makePicture(path.join(dirs.many, `m${String(i).padStart(2, '0')}.png`), 96, 54, `0x${(i * 6).toString(16).padStart(2, '0')}4080`);
  fs.mkdirSync(dirs.empty, { recursive: true });
  fs.mkdirSync(dirs.audio, { recursive: true });
  return {};
},
onPage: (p) => p.on('dialog', (d) => { dialogs.push(d.message()); return d.dismiss(); }),
ready: async (s) => { ({ server, page } = s); } });

bridgeTest('start buttons refuse missing folders and ask before risky plans', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  const cases = [
    ['btn-start-single', {}, '请先选择图片目录'],
    ['btn-start-single', { 's-imageDir': dirs.pics }, '请先选择成品文件夹'],
    ['btn-start-multi', {}, '请先选择素材目录'],
    ['btn-start-multi', { 'm-sourceDir': dirs.pics }, '请先选择成品文件夹'],
    ['btn-start-transcode', {}, '请先选择音频素材目录'],
    ['btn-start-transcode', { 't-sourceDir': dirs.audio }, '请先选择音频成品目录'],
  ];
  for (const [button, values, message] of cases) {
    const pageId = button.replace('btn-start-', '');
    await page.click(`.nav-item[data-page="${pageId}"]`);
    await fillSingle(values);
    await page.click('#' + button);
    await toastWith('warn', message).first().waitFor({ timeout: 3000 });
  }
  await page.click('.nav-item[data-page="single"]');
  await fillSingle({ 's-outputDir': dirs.out });
  await page.click('input[name="plan"][value="fitMusic"]');
  await page.click('#btn-start-single');
  await toastWith('warn', '该制作方案需要先选择音频目录').waitFor({ timeout: 3000 });
  const refused = '启动失败：该制作方案需要先选择音频目录';
  assert.equal(await page.textContent('#progress-summary-single'), refused);

  // A looping plan above 20 videos asks first; declining starts nothing and changes nothing.
  await fillSingle({ 's-audioDir': dirs.audio, 's-targetCount': 21 });
  await page.click('#btn-start-single');
  assert.deepEqual(dialogs, ['当前「目标制作个数」为 21。\n\n该方案会一轮一轮循环制作，直到累计达到这个数量，可能产生大量视频并耗时很久。\n\n确定继续吗？']);
  assert.equal(await page.textContent('#progress-summary-single'), refused);

  // Moving used pictures away asks first too, under a plan that moves them.
  dialogs.length = 0;
  await fillSingle({ 's-targetCount': 20 });
  await page.check('#s-deleteUsed');
  await page.click('#btn-start-single');
  assert.deepEqual(dialogs, ['你勾选了「使用过的图片自动移走」。\n\n图片会被挪到素材目录下的「已用图片」子文件夹，不会真的删除，随时可以找回来。\n\n确定继续吗？']);
  assert.equal(await page.textContent('#progress-summary-single'), refused);
  await page.uncheck('#s-deleteUsed');

  // 20 asks nothing; the program refuses at once, since the audio folder holds nothing.
  dialogs.length = 0;
  await page.click('input[name="plan"][value="fitMusic"]');
  await fillSingle({ 's-targetCount': 20 });
  const logStart = (await readLog(page)).length;
  await page.click('#btn-start-single');
  const refusal = '音频目录没有可用音频（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：' + dirs.audio;
  await toastWith('err', refusal).waitFor();
  assert.deepEqual(dialogs, []);
  assert.equal(await page.textContent('#progress-summary-single'), '启动失败：' + refusal);
  assert.deepEqual(await startButtonsIdle(), IDLE);
  const lines = (await readLog(page)).slice(logStart);
  assert.ok(!lines.includes('任务已启动'), lines.join('\n'));
  assert.equal(fs.existsSync(dirs.out) ? fs.readdirSync(dirs.out).length : 0, 0);
  await page.click('input[name="plan"][value="fixed"]');
});

bridgeTest('a fixed job fills its rows, ends with the done toast and summary, and frees the buttons', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  await fillSingle({
    's-imageDir': dirs.pics, 's-outputDir': dirs.out, 's-width': 160, 's-height': 90, 's-fps': 10,
    's-durMin': 0.5, 's-durMax': 0.5,
  });
  const logStart = (await readLog(page)).length;
  await page.click('#btn-start-single');
  const message = await waitDone();
  assert.equal(message, '任务完成：成功 3，失败 0，跳过 0');
  await toastWith('ok', message).waitFor();
  const rows = await page.$$eval('#ptable-single tr', (trs) => trs.map((tr) => ({
    num: tr.cells[0].textContent, tag: tr.cells[2].textContent, tagClass: tr.cells[2].firstChild.className,
    bar: tr.cells[4].firstChild.className, width: tr.cells[4].firstChild.firstChild.style.width,
  })));
  assert.deepEqual(rows, ['1', '2', '3'].map((num) => ({ num, tag: '完成', tagClass: 'tag ok', bar: 'bar ok', width: '100%' })));
  const names = await page.$$eval('#ptable-single tr', (trs) => trs.map((tr) => tr.cells[1].textContent).sort());
  assert.equal(names.length, 3);
  assert.equal(fs.readdirSync(dirs.out).filter((f) => f.endsWith('.mp4')).length, 3);
  assert.deepEqual(await startButtonsIdle(), IDLE);

  // The user log shows the start and the summary, and none of the job's technical lines.
  const lines = (await readLog(page)).slice(logStart);
  assert.ok(lines.includes('任务已启动'));
  assert.equal(lines.filter((l) => l === message).length, 1);
  for (const l of lines) {
    assert.doesNotMatch(l, /\.(mp4|jpg|png)\b|(^|[\s:：（(「'"])\/[^\s/]+\/|ffmpeg|libx264/i, 'technical line in the user log: ' + l);
  }
  await screenshot(page, 'single-after-job');
});

bridgeTest('stop during a long job ends it as stopped', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  await fillSingle({ 's-imageDir': dirs.many, 's-outputDir': dirs.out2, 's-width': 320, 's-height': 180, 's-fps': 25, 's-durMin': 4, 's-durMax': 4 });
  await page.click('#btn-start-single');
  await page.waitForFunction(() => !document.getElementById('btn-stop-single').disabled, null, { timeout: 60000 });
  assert.ok(await page.isDisabled('#btn-start-multi'));
  assert.ok(await page.isDisabled('#btn-stop-multi'));
  await page.locator('#ptable-single tr').first().waitFor({ timeout: 60000 });
  await page.click('#btn-stop-single');
  const message = await waitDone(60000);
  assert.match(message, /^(已停止：|任务已停止)/);
  await toastWith('warn', message).waitFor();
  const lines = await readLog(page);
  assert.ok(lines.includes('已发送停止指令，正在结束当前编码…'));
  assert.deepEqual(await startButtonsIdle(), IDLE);
  assert.ok(fs.readdirSync(dirs.out2).filter((f) => f.endsWith('.mp4')).length < 40);
});

bridgeTest('a start while another job runs shows the busy message', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  // A job the page did not start: its buttons still look idle.
  const req = {
    imageDir: dirs.many, outputDir: dirs.out2, audioDir: '', stickerDir: '', plan: 'fixed', targetCount: 1,
    encode: { width: 320, height: 180, fps: 25, durMin: 5, durMax: 5, zoom: 1.3, effectMode: 'random', transition: '' },
  };
  const answer = await server.invoke('start_single', { req });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  try {
    await fillSingle({ 's-imageDir': dirs.pics, 's-outputDir': dirs.out });
    await page.click('#btn-start-single');
    await toastWith('err', '当前还有任务在运行（single），请先停止').waitFor({ timeout: 10000 });
    assert.equal(await page.textContent('#progress-summary-single'), '启动失败：当前还有任务在运行（single），请先停止');
    assert.ok((await readLog(page)).includes('当前还有任务在运行（single），请先停止'));
  } finally {
    await server.invoke('cancel_job');
  }
  // The other job's end reaches the page like any other.
  assert.match(await waitDone(60000), /^(已停止：|任务已停止)/);
  assert.deepEqual(await startButtonsIdle(), IDLE);
});

// Integrated loudness (LUFS) of a file, as ffmpeg's ebur128 reads it.
function loudnessOf(file) {
  const report = spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-map', '0:a:0', '-af',
    'ebur128=peak=true:framelog=verbose', '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
  return Number(/Summary:[\s\S]*?I:\s+(-?[\d.]+) LUFS/.exec(report)[1]);
}

bridgeTest('on a new installation the MP3 page levels the music', async (t) => {
  if (await lacksCommand(t, server, 'start_transcode', { req: {} })) return;
  fs.mkdirSync(dirs.quiet, { recursive: true });
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=f=440:d=3,volume=-12dB',
    path.join(dirs.quiet, 'quiet.wav')]);
  await page.click('.nav-item[data-page="transcode"]');
  assert.ok(await page.isChecked('#t-loudness'));
  await page.fill('#t-sourceDir', dirs.quiet);
  await page.fill('#t-outputDir', dirs.mp3);
  await page.click('#btn-start-transcode');
  assert.equal(await waitDone(60000, 'transcode'), '任务完成：成功 1，失败 0，跳过 0');
  const before = loudnessOf(path.join(dirs.quiet, 'quiet.wav'));
  const after = loudnessOf(path.join(dirs.mp3, 'quiet.mp3'));
  assert.ok(before < -25 && Math.abs(after + 14) <= 1, `${before} LUFS became ${after} LUFS`);
  await page.click('.nav-item[data-page="single"]');
});
