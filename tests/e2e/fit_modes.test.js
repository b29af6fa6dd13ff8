'use strict';
// The fit modes on both pages of a new installation: offered with a picture and a line each,
// "auto" chosen, the user's choice saved and sent, and the job's video made that way.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, lacksCommand, tempDir, useSession, screenshot, makePicture, readLog, waitFor } = require('./lib/harness');

const MODES = [['auto', '自动'], ['cover', '铺满裁切'], ['blur', '模糊背景'], ['black', '黑边']];
const dirs = {};
const s = useSession({ prepare: async () => {
  const root = tempDir('lm-e2e-fit-');
  Object.assign(dirs, { pics: path.join(root, 'pics'), out: path.join(root, 'out') });
  makePicture(path.join(dirs.pics, 'land.png'), 160, 120, 'red');
  return {};
} });

// The mean red of a band of rows of a video's first frame, 90 pixels wide.
function meanRed(video, top, rows) {
  const rgb = execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', video, '-frames:v', '1',
    '-vf', `crop=90:${rows}:0:${top}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  let sum = 0;
  for (let i = 0; i < rgb.length; i += 3) sum += rgb[i];
  return sum / (rgb.length / 3);
}

bridgeTest('both pages offer the four modes with a picture and a line each; "auto" is chosen', async () => {
  const { page } = s;
  for (const [pageId, group] of [['single', 'sfit'], ['multi', 'mfit']]) {
    await page.click(`.nav-item[data-page="${pageId}"]`);
    const cards = await page.$$eval(`input[name="${group}"]`, (radios) => radios.map((r) => {
      const card = r.closest('.fit-card');
      const picture = card.querySelector('svg.fit-pic').getBoundingClientRect();
      return [r.value, r.checked, card.querySelector('b').textContent, card.querySelector('use').getAttribute('href'),
        card.querySelector('small').textContent.length > 6, picture.width > 30 && picture.height > 20];
    }));
    assert.deepEqual(cards, MODES.map(([value, title]) => [value, value === 'auto', title, '#fit-' + value, true, true]));
  }
  await page.click('.nav-item[data-page="single"]');
  await page.locator('#s-fits').scrollIntoViewIfNeeded();
  await screenshot(page, 'fit-modes');
});

bridgeTest('the chosen mode is saved and sent, and the video is made that way', async (t) => {
  const { server, page } = s;
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  await page.click('.nav-item[data-page="multi"]');
  await page.click('input[name="mfit"][value="blur"]');
  assert.equal(await page.evaluate(() => buildMultiRequest().fit), 'blur');
  await page.click('.nav-item[data-page="single"]');
  await page.click('input[name="sfit"][value="black"]');
  const saved = await waitFor(async () => {
    const cfg = (await server.invoke('load_config')).value;
    return cfg._radios && cfg._radios.sfit === 'black' && cfg;
  }, { what: 'the choice saved' });
  assert.equal(saved._radios.mfit, 'blur');

  // A landscape picture in a vertical still video: whole, between black bands.
  await page.click('input[name="effmode"][value="none"]');
  for (const [id, v] of Object.entries({ 's-imageDir': dirs.pics, 's-outputDir': dirs.out, 's-width': 90, 's-height': 160,
    's-fps': 10, 's-durMin': 0.5, 's-durMax': 0.5 })) await page.fill('#' + id, String(v));
  await page.click('#btn-start-single');
  await page.waitForFunction(() => /^任务/.test(document.getElementById('progress-summary-single').textContent), null, { timeout: 120000 })
    .catch(async (e) => { throw new Error(e.message + '\n' + (await readLog(page)).slice(-6).join('\n')); });
  assert.equal(await page.textContent('#progress-summary-single'), '任务完成：成功 1，失败 0，跳过 0');
  const videos = fs.readdirSync(dirs.out).filter((f) => f.endsWith('.mp4'));
  assert.equal(videos.length, 1);
  const video = path.join(dirs.out, videos[0]);
  assert.ok(meanRed(video, 0, 20) < 30, 'black band above the picture');
  assert.ok(meanRed(video, 70, 20) > 200, 'the red picture in the middle');
});
