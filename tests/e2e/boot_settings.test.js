'use strict';
// Start-up against the real program and the settings round trip: environment, restored
// settings, the delayed save, presets and reset.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, tempDir, useSession, openPage, makePicture, makeTone, sleep, waitFor } = require('./lib/harness');

let server;
let page;
let env;
let material;

function readSettings() {
  try { return JSON.parse(fs.readFileSync(env.configPath, 'utf8')); } catch (e) { return null; }
}

useSession({ prepare: async () => {
  material = tempDir('lm-e2e-material-');
  makePicture(path.join(material, 'a.jpg'), 64, 36);
  makePicture(path.join(material, 'b.png'), 64, 36, 'orange');
  makeTone(path.join(material, 'c.wav'), 0.3);
  const dataRoot = tempDir('lm-e2e-data-');
  fs.mkdirSync(path.join(dataRoot, 'Lumerra'), { recursive: true });
  fs.writeFileSync(path.join(dataRoot, 'Lumerra', 'lumerra.json'), JSON.stringify({
    's-imageDir': material, 's-bitrate': '9M', 's-dedup': true, 's-fps': '25',
    _radios: { plan: 'matchAudio', effmode: 'all' },
  }));
  return { dataRoot };
}, ready: async (s) => {
  ({ server, page } = s);
  env = (await server.invoke('get_env')).value;
} });

bridgeTest('boot fills version, title, effect and transition lists, about rows, and restores settings', async () => {
  assert.equal(env.configPath, path.join(server.dataDir, 'lumerra.json'));
  assert.equal(await page.textContent('#ver'), 'v' + env.version);
  assert.equal(await page.title(), env.title);
  const options = (id) => page.$$eval(`#${id} option`, (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(await options('s-effect'), env.effects.map((e) => [e.id, e.label]));
  const transitions = env.transitions.map((t) => [t.id, t.label]);
  assert.deepEqual(transitions.slice(0, 2), [['', '不使用转场'], ['random', '随机（每个接缝换一种）']]);
  assert.deepEqual(await options('s-transition'), transitions);
  assert.deepEqual(await options('m-transition'), transitions);

  const about = await page.$$eval('#about-kv .kv-row', (rows) => rows.map((r) => [r.children[0].textContent, r.children[1].textContent]));
  assert.deepEqual(about.map(([k]) => k), ['软件版本', '程序目录', '数据目录', '配置文件', 'ffmpeg', 'ffprobe', '图片格式', '音频格式', '内置效果', '片段转场']);
  assert.deepEqual(about[0], ['软件版本', 'Lumerra v' + env.version]);
  assert.deepEqual(about[3], ['配置文件', env.configPath]);
  assert.deepEqual(about[4], ['ffmpeg', env.ffmpeg]);
  assert.deepEqual(about[8], ['内置效果', env.effects.map((e) => e.label).join('、')]);
  assert.equal(about[9][1].split('、').length, env.transitions.length - 2);
  assert.equal(await page.textContent('#about-temp'), env.tempDir || env.dataDir + '/temp');

  // The stored settings, over the page defaults.
  assert.equal(await page.inputValue('#s-imageDir'), material);
  assert.equal(await page.inputValue('#s-bitrate'), '9M');
  assert.equal(await page.inputValue('#s-fps'), '25');
  assert.equal(await page.inputValue('#s-width'), '1920');
  assert.ok(await page.isChecked('#s-dedup'));
  // Settings from before the loudness option keep it off; the music fade is on for everyone.
  for (const id of ['s-loudness', 'm-loudness', 't-loudness']) assert.ok(!(await page.isChecked('#' + id)), id);
  assert.ok(await page.isChecked('#s-audioFade'));
  assert.equal(await page.inputValue('#s-videoFade'), '0');
  assert.ok(!(await page.isChecked('#s-useSticker')));
  assert.ok(await page.isChecked('input[name="plan"][value="matchAudio"]'));
  assert.ok(await page.isChecked('input[name="effmode"][value="all"]'));
  assert.ok(await page.isChecked('input[name="mmode"][value="audio"]'), 'absent groups keep their default');
  for (const group of ['sfit', 'mfit']) {
    assert.ok(await page.isChecked(`input[name="${group}"][value="cover"]`), 'settings from before the fit modes keep cutting to fill');
  }
  await waitFor(async () => (await page.textContent('#s-imageHint')) === '识别到 2 张图片、1 个音频', { what: 'scan hint' });
  assert.equal(await page.textContent('#m-scanHint'), '');
});

bridgeTest('an edit is saved after the delay and survives a reload; a plan choice alone does not save', async () => {
  const original = fs.readFileSync(env.configPath, 'utf8');
  await page.click('input[name="plan"][value="fitMusic"]');
  await page.fill('#s-bitrate', '7.5M');
  await page.press('#s-bitrate', 'Tab');   // the edit is committed when the field is left
  await sleep(300);
  assert.equal(fs.readFileSync(env.configPath, 'utf8'), original, 'nothing is written before the delay');
  const saved = await waitFor(() => { const s = readSettings(); return s && s['s-bitrate'] === '7.5M' && s; }, { what: 'delayed save' });
  assert.equal(saved._radios.plan, 'fitMusic', 'the plan rides along with the next save');
  assert.equal(saved['s-dedup'], true);
  assert.equal(saved['s-fps'], '25');

  await page.click('.nav-item[data-page="multi"]');
  await page.click('input[name="mmode"][value="duration"]');
  await sleep(1300);
  assert.equal(readSettings()._radios.mmode, 'audio', 'choosing a mode by itself starts no save');

  await page.click('#btn-save');
  await page.locator('#toast-wrap .toast.ok', { hasText: '设置已保存到 ' + env.configPath }).waitFor();
  assert.equal(readSettings()._radios.mmode, 'duration');

  await openPage(page, server.url);
  assert.equal(await page.inputValue('#s-bitrate'), '7.5M');
  assert.ok(await page.isChecked('input[name="plan"][value="fitMusic"]'));
  assert.ok(await page.isChecked('input[name="mmode"][value="duration"]'));
});

bridgeTest('preset chips fill their row and save; reset restores only the generation values', async () => {
  await page.click('.nav-item[data-page="multi"]');
  await page.click('#m-presets .chip:has-text("竖屏 3:4")');
  assert.equal(await page.inputValue('#m-width'), '1080');
  assert.equal(await page.inputValue('#m-height'), '1440');
  assert.equal(await page.inputValue('#m-bitrate'), '6M');
  assert.ok(await page.isChecked('#m-customSize'));
  assert.deepEqual(await page.$$eval('#m-presets .chip', (cs) => cs.map((c) => c.classList.contains('on'))), [false, false, true, false]);
  // The other row's highlight follows its own size fields only.
  const sSize = [await page.inputValue('#s-width'), await page.inputValue('#s-height')];
  assert.deepEqual(await page.$$eval('#s-presets .chip', (cs) => cs.map((c) => c.classList.contains('on'))),
    [['1080', '1920'], ['1920', '1080'], ['1080', '1440'], ['1080', '1080']].map((wh) => wh[0] === sSize[0] && wh[1] === sSize[1]));
  await page.locator('#toast-wrap .toast.ok', { hasText: '已套用「竖屏 3:4」预设：1080x1440' }).waitFor();
  const saved = await waitFor(() => { const s = readSettings(); return s && s['m-height'] === '1440' && s; }, { what: 'preset save' });
  assert.equal(saved['m-customSize'], true);

  await page.click('.nav-item[data-page="single"]');
  await page.click('#s-presets .chip:has-text("竖屏 9:16")');
  assert.deepEqual(
    [await page.inputValue('#s-width'), await page.inputValue('#s-height'), await page.inputValue('#s-bitrate')],
    ['1080', '1920', '8M']);

  await page.fill('#s-fps', '60');
  await page.fill('#s-zoom', '2.5');
  await page.fill('#s-targetCount', '7');
  await page.fill('#s-transitionSec', '1.5');
  await page.selectOption('#s-videoFade', '1');
  await page.click('#btn-reset-single');
  await page.locator('#toast-wrap .toast.ok', { hasText: '已恢复默认生成配置' }).waitFor();
  const values = await page.$$eval('#s-width, #s-height, #s-bitrate, #s-fps, #s-durMin, #s-durMax, #s-zoom, #s-targetCount, #s-limitSeconds, #s-transitionSec',
    (els) => Object.fromEntries(els.map((e) => [e.id, e.value])));
  assert.deepEqual(values, {
    's-width': '1920', 's-height': '1080', 's-bitrate': '6M', 's-fps': '30', 's-durMin': '3', 's-durMax': '3',
    's-zoom': '1.5', 's-targetCount': '999', 's-limitSeconds': '5', 's-transitionSec': '1.5',
  });
  assert.equal(await page.inputValue('#s-videoFade'), '0');
  assert.equal(await page.inputValue('#s-imageDir'), material);
  await waitFor(() => { const s = readSettings(); return s && s['s-fps'] === '30' && s['s-zoom'] === '1.5'; }, { what: 'save after reset' });
});

bridgeTest('the context menu is suppressed', async () => {
  const prevented = await page.evaluate(() => {
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.getElementById('s-width').dispatchEvent(ev);
    return ev.defaultPrevented;
  });
  assert.equal(prevented, true);
});
