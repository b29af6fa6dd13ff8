'use strict';
// The precheck dialog, the hardware page with the software fallback, the about and cache
// rows, and a screenshot of every page.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, lacksCommand, tempDir, useSession, screenshot, makePicture, makeTone, readLog, waitFor } = require('./lib/harness');

let material;
const s = useSession({ prepare: async () => {
  material = tempDir('lm-e2e-precheck-');
  makePicture(path.join(material, 'a-good.png'), 1280, 720);
  makePicture(path.join(material, 'b-small.jpg'), 320, 240);
  fs.writeFileSync(path.join(material, 'c-broken.jpg'), 'this is not a picture\n');
  makeTone(path.join(material, 'd-tone.wav'), 0.5);
  return {};
} });

// Runs the single page's precheck on the material folder and checks the dialog.
async function checkDialog(page) {
  await page.click('#btn-precheck-single');
  assert.ok(await page.isVisible('#precheck-mask'));
  await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
  // A new installation fits "auto" into 1920x1080: the 4:3 picture is cut by a quarter.
  assert.equal(await page.textContent('#precheck-sum'), '共 3 张图片、1 个音频　·　1 个错误　·　1 个提示　·　按「自动」：完整显示 1 张、裁切 1 张');
  assert.equal(await page.textContent('#precheck-sum .sum-err'), '1 个错误');
  assert.equal(await page.textContent('#precheck-sum .sum-warn'), '1 个提示');
  const rows = await page.$$eval('#precheck-body tbody tr', (trs) => trs.map((tr) => ({
    cls: tr.className, name: tr.cells[0].firstChild.textContent, kind: tr.cells[0].lastChild.textContent,
    tag: tr.cells[1].firstChild.textContent, detail: tr.cells[1].lastChild.textContent,
  })));
  assert.deepEqual(rows.map((r) => [r.cls, r.name, r.kind, r.tag]), [
    ['lv-error', 'c-broken.jpg', '图片', '错误'],
    ['lv-warn', 'b-small.jpg', '图片', '提示'],
    ['lv-ok', 'a-good.png', '图片', '正常'],
    ['lv-ok', 'd-tone.wav', '音频', '正常'],
  ]);
  assert.match(rows[1].detail, /^ 320x240｜mjpeg｜分辨率偏低.*｜铺满画面会裁掉约 25%$/);
  assert.equal(await page.$$eval('#precheck-body th', (ths) => ths.map((t) => t.textContent).join('|')), '素材|检查结果');
  const lines = await readLog(page);
  assert.ok(lines.includes('预检发现 1 个素材有问题，建议先处理再开始制作'));
  assert.ok(!lines.some((l) => l.startsWith('目录：')), 'the line naming the folder path is technical');
  await screenshot(page, 'precheck-dialog');
}

bridgeTest('precheck shows the counts and lists errors first', async (t) => {
  const { server, page } = s;
  if (await lacksCommand(t, server, 'precheck_materials', { dir: '' })) return;
  await page.click('#btn-precheck-single');
  await page.locator('#toast-wrap .toast.warn', { hasText: '请先选择图片目录' }).waitFor();
  assert.equal(await page.isVisible('#precheck-mask'), false);

  await page.fill('#s-imageDir', '  ' + material + '  ');
  try {
    await checkDialog(page);
  } finally {
    if (await page.isVisible('#precheck-mask')) await page.click('#btn-precheck-close');
  }
  assert.equal(await page.isVisible('#precheck-mask'), false);

  // A folder that is not there: the failure in the summary and the log.
  const missing = path.join(material, 'nope');
  await page.click('.nav-item[data-page="multi"]');
  await page.fill('#m-sourceDir', missing);
  await page.click('#btn-precheck-multi');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('预检失败：'), null, { timeout: 30000 });
    const failure = await page.textContent('#precheck-sum');
    assert.ok(failure.includes(missing), failure);
    assert.ok((await readLog(page)).includes(failure));
  } finally {
    await page.mouse.click(10, 10);   // the mask outside the dialog closes it
  }
  assert.equal(await page.isVisible('#precheck-mask'), false);
});

bridgeTest('the hardware page shows the software fallback', async (t) => {
  const { server, page } = s;
  if (await lacksCommand(t, server, 'current_hardware')) return;
  await page.waitForFunction(() => document.getElementById('hw-text').textContent !== '正在检测显卡…', null, { timeout: 120000 });
  const report = (await server.invoke('current_hardware')).value;
  assert.equal(report.encoder.name, 'libx264', 'this machine has no hardware encoder');
  assert.equal(await page.textContent('#hw-text'), '未检测到可用硬件编码器，使用 CPU 编码');
  assert.equal(await page.getAttribute('#hw-badge', 'class'), 'hw-badge cpu');
  assert.equal(await page.getAttribute('#hw-badge', 'title'), ['libx264', ...report.encoder.opts].join(' '));

  await page.click('#hw-badge');
  assert.ok(await page.isVisible('#page-hardware'));
  assert.equal(await page.textContent('#page-title'), '硬件加速');
  const encoder = await page.$$eval('#hw-encoder .kv-row', (rows) => rows.map((r) => Array.from(r.children).map((c) => c.textContent + (c.className.startsWith('pill') ? '@' + c.className : ''))));
  const expected = [
    ['编码器', 'libx264', 'CPU 回退@pill cpu'],
    ['说明', 'CPU 软件编码 (libx264)'],
    ['编码参数', report.encoder.opts.length ? report.encoder.opts.join(' ') : '（默认）'],
    ['ffmpeg', report.ffmpeg || '-'],
    ['ffprobe', report.ffprobe || '-'],
  ];
  if (report.candidates.length) expected.push(['失败候选', report.candidates.join('、')]);
  assert.deepEqual(encoder, expected);
  assert.equal(await page.textContent('#hw-log'), report.logs.join('\n'));
  const gpus = await page.$$eval('#hw-gpus > *', (rows) => rows.map((r) => r.textContent));
  if (report.gpus.length === 0) assert.deepEqual(gpus, ['没有找到独立显卡，这很常见（例如虚拟机或只有集成显卡）；已直接试过常见的硬件编码器，用 CPU 制作一样可以']);
  else assert.equal(gpus[0], '显卡' + report.gpus[0].name + report.gpus[0].vendorLabel);
  assert.ok((await readLog(page)).includes('你的电脑未检测到 GPU 加速，将使用 CPU 制作（速度会慢一些，功能不受影响）。'));
  await screenshot(page, 'hardware');

  await page.click('#btn-detect-2');
  assert.equal(await page.getAttribute('#hw-badge', 'class'), 'hw-badge loading');
  await page.locator('#toast-wrap .toast.warn', { hasText: '未检测到 GPU 加速，将使用 CPU' }).waitFor({ timeout: 120000 });
  assert.equal(await page.getAttribute('#hw-badge', 'class'), 'hw-badge cpu');
});

bridgeTest('the about page shows the cache rows; every page looks finished', async () => {
  const { server, page } = s;
  await page.click('.nav-item[data-page="about"]');
  const cache = await waitFor(async () => {
    const rows = await page.$$eval('#cache-kv .kv-row', (rs) => rs.map((r) => [r.children[0].textContent, r.children[1].textContent]));
    return rows.length ? rows : null;
  }, { what: 'cache rows' });
  const info = (await server.invoke('cache_info')).value;
  assert.deepEqual(cache, [['缓存目录', info.dir], ['已缓存片段', info.files + ' 个'], ['占用空间', info.files ? cache[2][1] : '0 B']]);

  for (const id of ['single', 'multi', 'transcode', 'hardware', 'logs', 'about', 'help']) {
    await page.click(`.nav-item[data-page="${id}"]`);
    assert.deepEqual(await page.$$eval('.page.active', (ps) => ps.map((p) => p.dataset.page)), [id]);
    assert.deepEqual(await page.$$eval('.nav-item.active', (ns) => ns.map((n) => n.dataset.page)), [id]);
    await screenshot(page, 'page-' + id);
  }
});
