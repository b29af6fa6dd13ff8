'use strict';
// The form against the real program: inline checks at each number field, the bitrate refused
// at the field and by the program, controls the chosen plan ignores, the count a looping plan
// will really make, the preset highlight, the two-toast limit, folder drops and the hardware
// page's raw lines.
const assert = require('node:assert/strict');
const path = require('node:path');
const { bridgeTest, tempDir, useSession, makeTone, readLog } = require('./lib/harness');

let server;
let page;
let audio;

useSession({
  prepare: async () => {
    audio = tempDir('lm-e2e-form-audio-');
    makeTone(path.join(audio, 'a.wav'), 0.3);
    makeTone(path.join(audio, 'b.wav'), 0.3);
    return {};
  },
  ready: async (s) => { ({ server, page } = s); },
});

// The note beside a field: its text and its kind (refuse, warn, use or none).
async function note(id) {
  return page.evaluate((fieldId) => {
    const n = document.getElementById(fieldId + '-note');
    if (!n) return null;
    const input = document.getElementById(fieldId);
    const box = input.closest('.field') || input.closest('.inline-row').parentElement;
    return { text: n.textContent, kind: n.className.replace('field-note', '').trim(), atField: box.contains(n) };
  }, id);
}

async function setPlan(plan) {
  await page.click(`input[name="plan"][value="${plan}"]`);
}

bridgeTest('a bitrate that is not one is refused at the field, and by the program before any work', async () => {
  await setPlan('fixed');
  await page.fill('#s-bitrate', 'abc');
  assert.deepEqual(await note('s-bitrate'), { text: '比特率格式不对，例如 6M、5.5M、800k 或 800000', kind: 'refuse', atField: true });
  assert.ok(await page.isDisabled('#btn-start-single'));
  assert.equal(await page.textContent('#single-hint'), '有设置需要修正，见标红的提示');
  for (const [text, shown] of [['800k', '上限 800 kbit/s'], ['5.5M', '上限 5.5 Mbit/s'], ['800000', '上限 800 kbit/s']]) {
    await page.fill('#s-bitrate', text);
    assert.deepEqual(await note('s-bitrate'), { text: shown, kind: 'use', atField: true });
  }
  assert.ok(await page.isEnabled('#btn-start-single'));
  assert.equal(await page.textContent('#single-hint'), '');

  await page.click('.nav-item[data-page="multi"]');
  await page.fill('#m-bitrate', '6 MB');
  assert.equal((await note('m-bitrate')).kind, 'refuse');
  assert.ok(await page.isDisabled('#btn-start-multi'));
  await page.fill('#m-bitrate', '6M');
  assert.ok(await page.isEnabled('#btn-start-multi'));
  await page.click('.nav-item[data-page="single"]');

  // The program refuses it too, naming the field, before it looks at any folder.
  const out = tempDir('lm-e2e-form-out-');
  const answer = await server.invoke('start_single', { req: {
    imageDir: '/nowhere', outputDir: out, plan: 'fixed', encode: { bitrate: 'abc' } } });
  assert.deepEqual(answer, { ok: false, error: '请求参数错误：字段 encode.bitrate 应为比特率，例如 6M、5.5M、800k 或 800000' });
  const multi = await server.invoke('start_multi', { req: { sourceDir: '/nowhere', outputDir: out, mode: 'audio', bitrate: '100kb' } });
  assert.deepEqual(multi, { ok: false, error: '请求参数错误：字段 bitrate 应为比特率，例如 6M、5.5M、800k 或 800000' });
});

bridgeTest('silly numbers show what the job will use, or are refused, at the field', async () => {
  await setPlan('fixed');
  // [field typed, value, field whose note speaks, note]
  const cases = [
    ['s-fps', '', 's-fps', { text: '将使用 30', kind: 'use' }],
    ['s-fps', '24.4', 's-fps', { text: '将使用 24', kind: 'use' }],
    ['s-fps', '-3', 's-fps', { text: '帧率要在 1 到 120 之间', kind: 'refuse' }],
    ['s-width', '', 's-width', { text: '请填写尺寸', kind: 'refuse' }],
    ['s-width', '-5', 's-width', { text: '至少 16 像素', kind: 'refuse' }],
    ['s-width', '99999', 's-width', { text: '超过编码器上限 16384', kind: 'refuse' }],
    ['s-height', '17', 's-height', { text: '将使用 16', kind: 'use' }],
    ['s-zoom', '', 's-zoom', { text: '将使用 1.5', kind: 'use' }],
    ['s-durMin', '', 's-durMax', { text: '将使用 3 至 3 秒', kind: 'use' }],
  ];
  const defaults = { 's-fps': '30', 's-width': '1920', 's-height': '1080', 's-durMin': '3', 's-zoom': '1.5' };
  for (const [id, value, noteId, want] of cases) {
    await page.fill('#' + id, value);
    assert.deepEqual(await note(noteId), { ...want, atField: true }, id + ' = "' + value + '"');
    assert.equal(await page.isDisabled('#btn-start-single'), want.kind === 'refuse', id + ' = "' + value + '"');
    await page.fill('#' + id, defaults[id]);
    assert.deepEqual(await note(noteId), { text: '', kind: '', atField: true });
  }

  // A refused field keeps Start disabled even when pressed by script.
  await page.fill('#s-width', '-5');
  await page.evaluate(() => document.getElementById('btn-start-single').click());
  assert.equal(await page.textContent('#progress-summary-single'), '等待开始');
  await page.fill('#s-width', '1920');
});

bridgeTest('controls the chosen plan ignores are disabled with their reason', async () => {
  const cases = {
    fixed: {
      off: ['s-useSticker', 's-deleteUsed', 's-limitLength', 's-limitSeconds', 's-targetCount', 's-dedup', 's-transition', 's-transitionSec', 's-beatSync',
        's-audioFade', 's-loudness'],
      on: ['s-effect', 's-durMin', 's-durMax', 's-zoom', 's-videoFade'],
      reasons: { 's-deleteUsed': '「固定时长」方案不会移走图片', 's-beatSync': '没有音频参与，音乐卡点不会生效', 's-loudness': '「固定时长」方案没有音乐' },
    },
    fitMusic: {
      off: ['s-limitLength', 's-limitSeconds'],
      on: ['s-useSticker', 's-deleteUsed', 's-targetCount', 's-dedup', 's-transition', 's-beatSync', 's-effect', 's-audioFade', 's-loudness'],
      reasons: { 's-limitSeconds': '仅「单图匹配音频」有效', 's-beatSync': '', 's-loudness': '' },
    },
    matchAudio: {
      off: ['s-effect', 's-durMin', 's-durMax', 's-zoom', 's-dedup', 's-transition', 's-beatSync'],
      on: ['s-limitLength', 's-limitSeconds', 's-targetCount', 's-deleteUsed', 's-useSticker'],
      reasons: { 's-effect': '「单图匹配音频」不加动态效果', 's-limitSeconds': '' },
    },
  };
  for (const [plan, want] of Object.entries(cases)) {
    await setPlan(plan);
    for (const id of want.off) assert.ok(await page.isDisabled('#' + id), plan + ': ' + id + ' should be disabled');
    for (const id of want.on) assert.ok(await page.isEnabled('#' + id), plan + ': ' + id + ' should be enabled');
    for (const [id, text] of Object.entries(want.reasons)) assert.equal(await page.textContent('#' + id + '-off'), text, plan + ': ' + id);
    const radios = await page.$$eval('input[name="effmode"]', (rs) => rs.map((r) => r.disabled));
    assert.deepEqual(radios, [plan === 'matchAudio', plan === 'matchAudio', plan === 'matchAudio', plan === 'matchAudio']);
  }

  await page.click('.nav-item[data-page="multi"]');
  await page.click('input[name="mmode"][value="audio"]');
  assert.ok(await page.isDisabled('#m-useBgm'));
  assert.ok(await page.isDisabled('#m-musicDir'));
  assert.ok(await page.isEnabled('#m-beatSync'));
  assert.equal(await page.textContent('#m-useBgm-off'), '仅模式 2 生效');
  await page.click('input[name="mmode"][value="duration"]');
  assert.ok(await page.isEnabled('#m-useBgm'));
  assert.ok(await page.isDisabled('#m-beatSync'));
  assert.equal(await page.textContent('#m-beatSync-off'), '只在「模式 1：输出视频长度以音频时长为主」下有效');
  await page.click('input[name="mmode"][value="audio"]');
  await page.click('.nav-item[data-page="single"]');
  await setPlan('fixed');
});

bridgeTest('a looping plan says how many videos it will really make', async () => {
  await setPlan('fitMusic');
  await page.fill('#s-audioDir', audio);
  const cases = [['1', '将制作 2 个视频'], ['3', '将制作 4 个视频'], ['5', '将制作 6 个视频']];
  for (const [count, text] of cases) {
    await page.fill('#s-targetCount', count);
    await page.waitForFunction((t) => document.getElementById('s-targetCount-note').textContent === t, text, { timeout: 5000 });
    assert.equal((await note('s-targetCount')).kind, 'warn');
  }
  await page.fill('#s-targetCount', '4');
  await page.waitForFunction(() => document.getElementById('s-targetCount-note').textContent === '', null, { timeout: 5000 });
  await page.fill('#s-audioDir', '');
  await page.fill('#s-targetCount', '999');
  await setPlan('fixed');
});

bridgeTest('the preset highlight follows the size fields', async () => {
  const lit = () => page.$$eval('#s-presets .chip', (cs) => cs.map((c) => c.classList.contains('on')));
  await page.fill('#s-width', '1080');
  await page.fill('#s-height', '1920');
  assert.deepEqual(await lit(), [true, false, false, false]);
  await page.fill('#s-height', '1440');
  assert.deepEqual(await lit(), [false, false, true, false]);
  await page.fill('#s-height', '1400');
  assert.deepEqual(await lit(), [false, false, false, false]);
  await page.fill('#s-width', '1920');
  await page.fill('#s-height', '1080');
  assert.deepEqual(await lit(), [false, true, false, false]);
});

bridgeTest('at most two toasts show at once; older ones fold into the log', async () => {
  await page.evaluate(() => document.getElementById('toast-wrap').replaceChildren());
  for (const chip of ['竖屏 9:16', '竖屏 3:4', '方形 1:1', '横屏 16:9']) await page.click(`#s-presets .chip:has-text("${chip}")`);
  const shown = await page.$$eval('#toast-wrap .toast', (ts) => ts.map((t) => t.textContent));
  assert.deepEqual(shown, ['已套用「方形 1:1」预设：1080x1080，比特率 6M', '已套用「横屏 16:9」预设：1920x1080，比特率 8M']);
  const lines = await readLog(page);
  assert.ok(lines.includes('已套用「竖屏 9:16」预设：1080x1920，比特率 8M'), lines.slice(-5).join('\n'));
  assert.ok(lines.includes('已套用「竖屏 3:4」预设：1080x1440，比特率 6M'), lines.slice(-5).join('\n'));
  assert.ok(!lines.includes('已套用「横屏 16:9」预设：1920x1080，比特率 8M'));
  // They stack at the foot of the sidebar, over no field of the form.
  const boxes = await page.$$eval('#toast-wrap .toast', (ts) => ts.map((t) => t.getBoundingClientRect().right));
  const sidebar = await page.$eval('.sidebar', (n) => n.getBoundingClientRect().right);
  for (const right of boxes) assert.ok(right <= sidebar, right + ' > ' + sidebar);
});

bridgeTest('the multi page shows its sizes and lights a preset only while they apply', async () => {
  await page.click('.nav-item[data-page="multi"]');
  const lit = () => page.$$eval('#m-presets .chip', (cs) => cs.map((c) => c.classList.contains('on')));
  await page.uncheck('#m-customSize');
  assert.equal(await page.inputValue('#m-width'), '1080');
  assert.equal(await page.inputValue('#m-height'), '1920');
  assert.deepEqual(await lit(), [false, false, false, false]);
  assert.equal(await page.isVisible('#m-width'), false);
  await page.check('#m-customSize');
  assert.deepEqual(await lit(), [true, false, false, false]);
  assert.equal(await page.isVisible('#m-width'), true);
  await page.uncheck('#m-customSize');
  await page.click('.nav-item[data-page="single"]');
});

bridgeTest('every page keeps its own scroll position', async () => {
  const scroll = () => page.$eval('#content', (c) => c.scrollTop);
  const scrollTo = (top) => page.$eval('#content', (c, t) => { c.scrollTop = t; }, top);
  await page.click('.nav-item[data-page="multi"]');
  await scrollTo(0);
  await page.click('.nav-item[data-page="single"]');
  await scrollTo(400);
  const single = await scroll();
  assert.ok(single > 0);
  await page.click('.nav-item[data-page="multi"]');
  assert.equal(await scroll(), 0, 'the multi page opens where it was left, its folder field in sight');
  await page.click('.nav-item[data-page="single"]');
  assert.equal(await scroll(), single);
  await scrollTo(0);
});

bridgeTest('a folder dropped on a folder field fills it', async () => {
  const dropped = await page.evaluate(async (dir) => {
    const dt = new DataTransfer();
    dt.setData('text/uri-list', 'file://' + dir.split('/').map(encodeURIComponent).join('/'));
    const input = document.getElementById('s-audioDir');
    input.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
    return input.value;
  }, audio);
  assert.equal(dropped, audio);
  await page.fill('#s-audioDir', '');
});

bridgeTest('the hardware page keeps the raw detection lines behind 详情', async () => {
  await page.click('.nav-item[data-page="hardware"]');
  assert.equal(await page.isVisible('#hw-log'), false);
  await page.click('#btn-hw-log');
  assert.equal(await page.isVisible('#hw-log'), true);
  await page.click('#btn-hw-log');
  assert.equal(await page.isVisible('#hw-log'), false);
  await page.click('.nav-item[data-page="single"]');
});
