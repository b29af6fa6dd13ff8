'use strict';
// The page's own logic in a real browser, opened as a plain file (no program behind it):
// the markup as it stands before any script runs, the log filter and cap, progress rows,
// the field readers and the settings round trip.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { UI_DIR, openBrowser } = require('./lib/harness');

let session;
let page;

before(async () => {
  session = await openBrowser();
  page = session.page;
  await page.goto('file://' + path.join(UI_DIR, 'index.html'));
  await page.locator('#log-body .log-line', { hasText: 'Lumerra 已启动' }).waitFor({ state: 'attached' });
});
after(async () => { await session.close(); });

test('the markup before any script runs', async () => {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  const state = await page.evaluate((source) => {
    const doc = new DOMParser().parseFromString(source, 'text/html');
    const checked = (name) => Array.from(doc.querySelectorAll(`input[name="${name}"]`)).filter((r) => r.hasAttribute('checked')).map((r) => r.value);
    return {
      lang: doc.documentElement.lang,
      charset: doc.querySelector('meta[charset]').getAttribute('charset'),
      activePages: Array.from(doc.querySelectorAll('.page.active')).map((p) => p.dataset.page),
      activeNav: Array.from(doc.querySelectorAll('.nav-item.active')).map((p) => p.dataset.page),
      badge: doc.getElementById('hw-text').textContent,
      badgeClass: doc.getElementById('hw-badge').className,
      stops: ['single', 'multi', 'transcode'].map((j) => doc.getElementById('btn-stop-' + j).hasAttribute('disabled')),
      summaries: ['single', 'multi', 'transcode'].map((j) => doc.getElementById('progress-summary-' + j).textContent),
      radios: { effmode: checked('effmode'), plan: checked('plan'), mmode: checked('mmode'), meffect: checked('meffect') },
      ver: doc.getElementById('ver').textContent,
      title: doc.getElementById('page-title').textContent,
      // Every page sits in the content column and holds its own action bar: a stray closing tag
      // would move the rest of the page out of the window's reach.
      pagesInContent: Array.from(doc.querySelectorAll('.page')).every((p) => p.parentElement.id === 'content'),
      barsInPages: Array.from(doc.querySelectorAll('.action-bar')).every((b) => b.closest('.page') !== null),
    };
  }, html);
  assert.deepEqual(state, {
    lang: 'zh-CN', charset: 'UTF-8', activePages: ['single'], activeNav: ['single'],
    badge: '正在检测显卡…', badgeClass: 'hw-badge', stops: [true, true, true],
    summaries: ['等待开始', '等待开始', '等待开始'],
    radios: { effmode: ['random'], plan: ['fixed'], mmode: ['audio'], meffect: ['random'] },
    ver: 'v7.7', title: '图片成片', pagesInContent: true, barsInPages: true,
  });
});

test('the log filter keeps user sentences and drops technical ones', async () => {
  const cases = [
    ['任务已启动', true],
    ['你的电脑支持 GPU 加速，视频制作速度会更快。', true],
    ['任务完成：成功 3，失败 0，跳过 0', true],
    ['', false],
    ['   ', false],
    ['写入 C:\\Users\\a\\out.txt', false],
    ['读取 d:/material 完成', false],
    ['正在调用 FFmpeg 处理', false],
    ['ffprobe', false],
    ['myffmpegtool 已就绪', true],
    ['启用 h264_nvenc', false],
    ['启用 NVENC 编码', false],
    ['libx264 回退', true],            // a letter before x264: not the codec pattern
    ['输出尺寸 1080x1920', false],
    ['加了转场', false],
    ['识别到 3 张图片', false],
    ['  [ffmpeg] -i a.jpg', false],
    ['frame=  12 fps=0.0', false],
    ['成品 视频一.MP4 已生成', false],
    ['速度 128 kbps', false],
    ['读取 /home/user/pics/ 失败', false],
    ['路径：/tmp/a/b', false],
    ['（/srv/data/x）', false],
    ['比例 16/9 不变', true],
    ['and/or 都行', true],
  ];
  const kept = await page.evaluate((list) => list.map(([text]) => !isTechnical(text)), cases);
  assert.deepEqual(kept, cases.map(([, keep]) => keep));

  const count = await page.locator('#log-body .log-line').count();
  await page.evaluate(() => { logDetail('info', '成品 a.mp4'); logDetail('warn', '请检查素材'); });
  const lines = await page.locator('#log-body .log-line').allTextContents();
  assert.equal(lines.length, count + 1);
  assert.match(lines[lines.length - 1], /^\d\d:\d\d:\d\d请检查素材$/);
  assert.equal(await page.locator('#log-body .log-line').last().getAttribute('class'), 'log-line warn');

  // An event's own code decides, whatever its text looks like.
  await page.evaluate(() => { logDetail('info', '任务已启动（内部）', true); logDetail('ok', '已生成 a.mp4', false); logDetail('info', '  ', false); });
  const coded = await page.locator('#log-body .log-line').allTextContents();
  assert.equal(coded.length, count + 2);
  assert.match(coded[coded.length - 1], /^\d\d:\d\d:\d\d已生成 a\.mp4$/);
});

test('the user log keeps the newest 600 lines and inserts text, never markup', async () => {
  const r = await page.evaluate(() => {
    document.getElementById('log-body').replaceChildren();
    for (let i = 1; i <= 601; i++) log('info', 'line ' + i);
    log('error', '<b id="injected">x</b>');
    const lines = document.querySelectorAll('#log-body .log-line');
    return { count: lines.length, first: lines[0].lastChild.textContent, injected: !!document.getElementById('injected') };
  });
  assert.deepEqual(r, { count: 600, first: 'line 3', injected: false });
});

test('progress rows: creation, bar-only updates, states and unknown jobs', async () => {
  const rows = await page.evaluate(() => {
    clearTable('single'); clearTable('multi');
    const read = (id) => Array.from(document.querySelectorAll(`#${id} tr`)).map((tr) => ({
      num: tr.cells[0].textContent, name: tr.cells[1].textContent, tip: tr.cells[1].title,
      tag: tr.cells[2].firstChild ? tr.cells[2].firstChild.className + ':' + tr.cells[2].textContent : '',
      detail: tr.cells[3].textContent, bar: tr.cells[4].firstChild.className,
      width: tr.cells[4].firstChild.firstChild.style.width,
    }));
    upsertRow({ job: 'multi', index: 4, percent: 0.25 });                       // bar only, row missing
    upsertRow({ job: 'multi', index: 0, name: 'a.jpg', status: '制作中', detail: '<i>x</i>', percent: 0.333 });
    upsertRow({ job: 'multi', index: 0, name: '', status: '', detail: '', percent: 0.3337 });   // bare progress
    upsertRow({ job: 'multi', index: 1, name: 'b.jpg', status: '失败', detail: 'bad', percent: 1 });
    upsertRow({ job: 'multi', index: 2, name: 'c.jpg', status: '跳过', detail: null, percent: 1 });
    upsertRow({ job: 'multi', index: 3, name: 'd.jpg', status: '排队', percent: 0 });
    upsertRow({ job: 'nope', index: 0, name: 'e.jpg', status: '完成', detail: 'ok', percent: 1 });
    return { multi: read('ptable-multi'), single: read('ptable-single') };
  });
  // Rows are numbered by their place in the table.
  assert.deepEqual(rows.multi, [
    { num: '1', name: '', tip: '', tag: '', detail: '', bar: 'bar', width: '25%' },
    { num: '2', name: 'a.jpg', tip: 'a.jpg', tag: 'tag run:制作中', detail: '<i>x</i>', bar: 'bar', width: '33.4%' },
    { num: '3', name: 'b.jpg', tip: 'b.jpg', tag: 'tag err:失败', detail: 'bad', bar: 'bar err', width: '100%' },
    { num: '4', name: 'c.jpg', tip: 'c.jpg', tag: 'tag warn:跳过', detail: '', bar: 'bar', width: '100%' },
    { num: '5', name: 'd.jpg', tip: 'd.jpg', tag: 'tag idle:排队', detail: '', bar: 'bar', width: '0%' },
  ]);
  assert.deepEqual(rows.single, [
    { num: '1', name: 'e.jpg', tip: 'e.jpg', tag: 'tag ok:完成', detail: 'ok', bar: 'bar ok', width: '100%' },
  ]);
});

test('progress rows never go backwards: passes append rows, a stop ends the unfinished ones', async () => {
  const rows = await page.evaluate(() => {
    clearTable('transcode');
    const read = () => Array.from(document.querySelectorAll('#ptable-transcode tr')).map((tr) =>
      [tr.cells[1].textContent, tr.cells[2].textContent, tr.cells[4].firstChild.firstChild.style.width]);
    upsertRow({ job: 'transcode', index: 0, name: 'a', status: '制作中', detail: '', percent: 0.5, state: 'running' });
    upsertRow({ job: 'transcode', index: 0, name: '', status: '', detail: '', percent: 0.2, state: '' });  // never back
    upsertRow({ job: 'transcode', index: 0, name: 'a', status: '完成', detail: 'a.mp4', percent: 1, state: 'done' });
    upsertRow({ job: 'transcode', index: 0, name: '', status: '', detail: '', percent: 0.1, state: '' });  // ended row: ignored
    upsertRow({ job: 'transcode', index: 0, name: 'b', status: '制作中', detail: '', percent: 0, state: 'running' });  // next pass
    upsertRow({ job: 'transcode', index: 1, name: 'c', status: '混音中', detail: '', percent: 0.9, state: 'running' });
    const before = read();
    onDone({ job: 'transcode', produced: 1, failed: 0, skipped: 0, cancelled: true, message: '已停止：成功 1，失败 0，跳过 0', level: 'warn' });
    return { before, after: read(), summary: document.getElementById('progress-summary-transcode').className };
  });
  assert.deepEqual(rows.before, [['a', '完成', '100%'], ['b', '制作中', '0%'], ['c', '混音中', '90%']]);
  assert.deepEqual(rows.after, [['a', '完成', '100%'], ['b', '已停止', '0%'], ['c', '已停止', '90%']]);
  assert.equal(rows.summary, 'progress-summary warn');
});

test('one long video: its bar and its time left follow the progress of its pieces', async () => {
  const r = await page.evaluate(() => {
    clearTable('single');
    startClock('single', 1);
    JOBS.single.run.started = Date.now() - 20000;
    const summary = () => document.getElementById('progress-summary-single').textContent;
    upsertRow({ job: 'single', index: 0, name: 'song.mp3', status: '制作中', state: 'running', detail: '准备 8 个片段', percent: 0 });
    const before = summary();
    upsertRow({ job: 'single', index: 0, percent: 0.5 });
    const half = summary();
    const bar = document.querySelector('#ptable-single tr').cells[4].firstChild.firstChild.style.width;
    stopClock(JOBS.single);
    clearTable('single');
    return { before, half, bar };
  });
  assert.equal(r.before, '已完成 0 / 1　·　用时 00:20');
  assert.equal(r.half, '已完成 0 / 1　·　用时 00:20　·　预计剩余 00:20');
  assert.equal(r.bar, '50%');
});

test('request builders read numbers, texts and radios with their fallbacks', async () => {
  const r = await page.evaluate(() => {
    const set = (id, v) => { document.getElementById(id).value = v; };
    const out = {};
    set('s-fps', '0'); out.fpsZero = buildSingleRequest().encode.fps;
    set('s-fps', ''); out.fpsEmpty = buildSingleRequest().encode.fps;
    document.getElementById('s-fps').type = 'text';   // what a typed word amounts to
    set('s-fps', 'abc'); out.fpsText = buildSingleRequest().encode.fps;
    set('s-fps', '0x10'); out.fpsHex = buildSingleRequest().encode.fps;
    document.getElementById('s-fps').type = 'number';
    set('s-fps', '30');
    set('s-targetCount', '-4'); out.target = buildSingleRequest().targetCount;
    set('s-targetCount', '2.6'); out.targetRound = buildSingleRequest().targetCount;
    set('s-targetCount', '999');
    set('s-bitrate', '  '); out.bitrate = buildSingleRequest().encode.bitrate;
    set('s-bitrate', '6M');
    set('s-imageDir', '  /pics  '); out.imageDir = buildSingleRequest().imageDir;
    set('s-imageDir', '');
    out.effect = buildSingleRequest().encode.effect;
    const fades = (e) => [e.audioFade, e.loudness, e.videoFade];
    out.fades = [fades(buildSingleRequest().encode)];
    set('s-videoFade', '0.5');
    document.getElementById('s-audioFade').checked = false;
    document.getElementById('s-loudness').checked = false;
    out.fades.push(fades(buildSingleRequest().encode));
    set('s-videoFade', '1');
    out.fades.push(fades(buildSingleRequest().encode));
    set('s-videoFade', '0');
    document.getElementById('s-audioFade').checked = true;
    document.getElementById('s-loudness').checked = true;
    out.fit = buildSingleRequest().encode.fit;
    out.multi = buildMultiRequest();
    out.transcode = buildTranscodeRequest();
    return out;
  });
  assert.equal(r.fpsZero, 0);
  assert.equal(r.fpsEmpty, 30);
  assert.equal(r.fpsText, 30);
  assert.equal(r.fpsHex, 30);
  assert.equal(r.target, -4, 'sent as typed: the field and the program refuse it, nothing turns it into 1');
  assert.equal(r.targetRound, 3);
  assert.equal(r.bitrate, '6M');
  assert.equal(r.imageDir, '/pics');
  assert.equal(r.effect, 'zoom-in', 'no effects are loaded without the program');
  assert.deepEqual(r.fades, [[true, true, 0], [false, false, 0.5], [false, false, 1]]);
  assert.equal(r.fit, 'auto');
  assert.deepEqual(r.multi, {
    sourceDir: '', outputDir: '', musicDir: '', useBgm: false, mode: 'audio', imageSeconds: 3, randomEffect: true,
    customSize: false, width: 1080, height: 1920, useSticker: false, stickerDir: '', fps: 30, bitrate: '6M',
    zoom: 1.5, transition: '', transitionSec: 0.5, beatSync: false, audioFade: true, loudness: true, videoFade: 0, fit: 'auto',
    title: {
      source: 'none', file: '', order: 'inOrder', position: 'bottom', size: 0.06, color: '#ffffff',
      style: 'outline', seconds: 0, font: '',
    },
  });
  assert.deepEqual(r.transcode, { sourceDir: '', outputDir: '', loudness: true });
});

test('settings: collected keys, applied values, and what is ignored', async () => {
  const r = await page.evaluate(() => {
    const cfg = collectConfig();
    const keys = Object.keys(cfg).sort();
    applyConfig({ 's-bitrate': '9M', 's-fps': 25, 's-dedup': 1, 'm-useBgm': true, 's-width': null,
      _radios: { plan: 'matchAudio', mmode: 'duration', meffect: 'bogus', effmode: '' } });
    const applied = collectConfig();
    applyConfig([1, 2]);
    applyConfig('text');
    const still = collectConfig();
    // A new installation's empty settings keep the page's choice; saved ones keep theirs.
    applyConfig({ _radios: { sfit: 'auto', mfit: 'auto' } });
    applyConfig({});
    const fresh = collectConfig()._radios;
    applyConfig({ _radios: { sfit: 'blur', mfit: 'black' } });
    const chosen = collectConfig()._radios;
    return { keys, cfg, after: applied, same: JSON.stringify(still) === JSON.stringify(applied), fresh, chosen };
  });
  assert.deepEqual(r.keys, [
    '_pages', '_radios', 'm-audioFade', 'm-beatSync', 'm-bitrate', 'm-customSize', 'm-fps', 'm-height',
    'm-imageSeconds', 'm-loudness', 'm-musicDir', 'm-outputDir', 'm-sourceDir', 'm-stickerDir',
    'm-titleColor', 'm-titleFile', 'm-titleFont', 'm-titlePosition', 'm-titleSeconds', 'm-titleSize',
    'm-titleSource', 'm-titleStyle', 'm-transition', 'm-transitionSec', 'm-useBgm', 'm-useSticker',
    'm-videoFade', 'm-width', 'm-zoom', 's-audioDir', 's-audioFade', 's-beatSync', 's-bitrate', 's-dedup',
    's-deleteUsed', 's-durMax', 's-durMin', 's-effect', 's-fps', 's-height', 's-imageDir', 's-limitLength',
    's-limitSeconds', 's-loudness', 's-outputDir', 's-stickerDir', 's-targetCount', 's-titleColor',
    's-titleFile', 's-titleFont', 's-titlePosition', 's-titleSeconds', 's-titleSize', 's-titleSource',
    's-titleStyle', 's-transition', 's-transitionSec', 's-useImageSize', 's-useSticker', 's-videoFade',
    's-width', 's-zoom', 't-loudness', 't-outputDir', 't-sourceDir',
  ]);
  assert.deepEqual(r.cfg._radios, {
    effmode: 'random', sfit: 'auto', plan: 'fixed', mfit: 'auto', mmode: 'audio', meffect: 'random',
    titleorder: 'inOrder', mtitleorder: 'inOrder',
  });
  assert.deepEqual(r.cfg._pages, {});
  assert.equal(r.cfg['s-width'], '1920', 'numbers are stored as text');
  assert.equal(r.cfg['s-useSticker'], false);
  // A new installation has the loudness on; settings saved before it existed keep it off.
  assert.deepEqual(['s-loudness', 'm-loudness', 't-loudness', 's-audioFade'].map((id) => r.cfg[id]), [true, true, true, true]);
  assert.deepEqual(['s-loudness', 'm-loudness', 't-loudness', 's-audioFade'].map((id) => r.after[id]), [false, false, false, true]);
  assert.equal(r.cfg['s-videoFade'], '0');
  assert.equal(r.after['s-bitrate'], '9M');
  assert.equal(r.after['s-fps'], '25');
  assert.equal(r.after['s-width'], '1920', 'null leaves the default');
  assert.equal(r.after['s-dedup'], true);
  assert.equal(r.after['m-useBgm'], true);
  // Settings saved before the fit modes existed keep making cut-to-fill videos.
  assert.deepEqual(r.after._radios, {
    effmode: 'random', sfit: 'cover', plan: 'matchAudio', mfit: 'cover', mmode: 'duration', meffect: 'random',
    titleorder: 'inOrder', mtitleorder: 'inOrder',
  });
  assert.deepEqual([r.fresh.sfit, r.fresh.mfit], ['auto', 'auto']);
  assert.deepEqual([r.chosen.sfit, r.chosen.mfit], ['blur', 'black']);
  assert.ok(r.same, 'values that are not objects are ignored');
});

test('byte sizes for the cache rows', async () => {
  const r = await page.evaluate(() => [0, undefined, 1, 1023, 1024, 1536, 1048576 * 5.25, 1024 ** 3 * 3, 1024 ** 4 * 2].map(formatBytes));
  assert.deepEqual(r, ['0 B', '0 B', '1 B', '1023 B', '1.0 KB', '1.5 KB', '5.3 MB', '3.0 GB', '2048.0 GB']);
});

// The bridge cannot be made to answer a start only after the job's done event, so this case
// swaps the page's transport for a stand-in that does exactly that.
test('a job that ends while its start command is still answering leaves the page idle', async () => {
  const r = await page.evaluate(async () => {
    const realInvoke = Bridge.invoke;
    Bridge.invoke = async () => {   // stand-in transport
      onDone({ job: 'single', produced: 0, failed: 0, skipped: 0, cancelled: false, message: '任务失败：坏了' });
      return { ok: true, message: '任务已启动' };
    };
    try {
      await startJob('single', 'start_single', {});
    } finally {
      Bridge.invoke = realInvoke;
    }
    const lines = Array.from(document.querySelectorAll('#log-body .log-line')).map((l) => l.lastChild.textContent);
    return {
      last: lines.slice(-2),
      startDisabled: document.getElementById('btn-start-single').disabled,
      stopDisabled: document.getElementById('btn-stop-single').disabled,
      runningJob,
    };
  });
  assert.deepEqual(r, { last: ['任务失败：坏了', '任务在启动期间即已结束'], startDisabled: false, stopDisabled: true, runningJob: null });
});
