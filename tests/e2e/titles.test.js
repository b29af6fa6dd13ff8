'use strict';
// The title option on both video pages against the real program: the controls each source
// uses, the checks at the fields, the request member (the program's refusals name the field),
// the settings round trip, the material check's count and a titled job that finishes.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { bridgeTest, lacksCommand, tempDir, useSession, openPage, screenshot, makePicture, readLog, waitFor } = require('./lib/harness');

let server;
let page;
const dirs = {};

useSession({ prepare: async () => {
  const root = tempDir('lm-e2e-titles-');
  Object.assign(dirs, { pics: path.join(root, 'pics'), out: path.join(root, 'out'), titles: path.join(root, '标题.txt') });
  for (const [i, colour] of ['red', 'green', 'blue'].entries()) makePicture(path.join(dirs.pics, `p${i}.jpg`), 64, 36, colour);
  fs.writeFileSync(dirs.titles, '春天来了\n\n夏日\n');
  return {};
}, ready: async (s) => { ({ server, page } = s); } });

const disabled = (ids) => Promise.all(ids.map((id) => page.isDisabled('#' + id)));
const offReason = (id) => page.textContent('#' + id + '-off');

bridgeTest('the title controls follow the source, on both pages', async () => {
  const look = ['titlePosition', 'titleSize', 'titleColor', 'titleStyle', 'titleSeconds', 'titleFont'];
  for (const [pageId, p, sources] of [['single', 's', ['none', 'file', 'folder', 'stem']], ['multi', 'm', ['none', 'file', 'folder']]]) {
    await page.click(`.nav-item[data-page="${pageId}"]`);
    assert.deepEqual(await page.$$eval(`#${p}-titleSource option`, (os) => os.map((o) => o.value)), sources);
    await page.selectOption(`#${p}-titleSource`, 'none');
    assert.deepEqual(await disabled(look.map((id) => `${p}-${id}`)), look.map(() => true));
    assert.equal(await offReason(`${p}-titleFont`), '选择标题来源后生效');
    assert.ok(await page.isDisabled(`#${p}-titleFile`));

    await page.selectOption(`#${p}-titleSource`, 'folder');
    assert.deepEqual(await disabled(look.map((id) => `${p}-${id}`)), look.map(() => false));
    assert.equal(await offReason(`${p}-titleFont`), '');
    assert.ok(await page.isDisabled(`#${p}-titleFile`));
    assert.equal(await offReason(`${p}-titleFile`), '仅标题来源为「标题文件」时使用');

    await page.selectOption(`#${p}-titleSource`, 'file');
    assert.ok(await page.isEnabled(`#${p}-titleFile`));
    const order = p === 's' ? 'titleorder' : 'mtitleorder';
    assert.ok(await page.isEnabled(`input[name="${order}"][value="random"]`));
    assert.equal(await offReason(`${p}-titleFile`), '');
  }
  await page.click('.nav-item[data-page="single"]');
  await page.locator('#page-single .title-card').scrollIntoViewIfNeeded();
  await screenshot(page, 'single-title-card');
});

bridgeTest('size and time are checked at their fields', async () => {
  await page.selectOption('#s-titleSource', 'stem');
  const note = (id) => page.evaluate((i) => { const n = document.getElementById(i + '-note'); return [n.textContent, n.className]; }, id);
  for (const [id, value, text, cls] of [
    ['s-titleSize', '30', '字号要在 1% 到 20% 之间', 'field-note refuse'],
    ['s-titleSize', '0.5', '字号要在 1% 到 20% 之间', 'field-note refuse'],
    ['s-titleSize', '8', '', 'field-note'],
    ['s-titleSeconds', '-1', '时长不能为负数', 'field-note refuse'],
    ['s-titleSeconds', '0', '整段视频都显示', 'field-note use'],
    ['s-titleSeconds', '3', '', 'field-note'],
  ]) {
    await page.fill('#' + id, value);
    assert.deepEqual(await note(id), [text, cls], id + '=' + value);
    assert.equal(await page.isDisabled('#btn-start-single'), cls.includes('refuse'));
  }
  await page.fill('#s-titleSize', '6');
  await page.fill('#s-titleSeconds', '0');
});

bridgeTest('a titles file is needed, and one the program cannot read is refused naming the field', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  await page.fill('#s-imageDir', dirs.pics);
  await page.fill('#s-outputDir', dirs.out);
  await page.click('input[name="plan"][value="fixed"]');
  await page.selectOption('#s-titleSource', 'file');
  await page.fill('#s-titleFile', '');
  await page.click('#btn-start-single');
  await page.locator('#toast-wrap .toast.warn', { hasText: '请先选择标题文件' }).waitFor({ timeout: 3000 });
  const missing = path.join(path.dirname(dirs.titles), 'gone.txt');
  await page.fill('#s-titleFile', missing);
  await page.click('#btn-start-single');
  const refusal = '「标题文件」读不到：' + missing + '（No such file or directory）';
  await page.locator('#toast-wrap .toast.err', { hasText: refusal }).waitFor({ timeout: 10000 });
  assert.equal(await page.textContent('#progress-summary-single'), '启动失败：' + refusal);
  assert.ok((await readLog(page)).includes(refusal));
  assert.equal(fs.existsSync(dirs.out) ? fs.readdirSync(dirs.out).length : 0, 0);
});

bridgeTest('the material check counts the titles against the videos the job makes', async (t) => {
  if (await lacksCommand(t, server, 'precheck_materials', { dir: '' })) return;
  await page.fill('#s-imageDir', dirs.pics);
  await page.click('input[name="plan"][value="fixed"]');
  await page.click('input[name="effmode"][value="random"]');
  await page.selectOption('#s-titleSource', 'file');
  await page.fill('#s-titleFile', dirs.titles);
  // Every edit of a folder field scans again; the count of videos is known once that is done.
  await page.waitForFunction(() => scanTimer === null && SCANNED.imageCount === 3);
  await page.click('#btn-precheck-single');
  try {
    await page.waitForFunction(() => document.getElementById('precheck-sum').textContent.startsWith('共 '), null, { timeout: 30000 });
    // The tiny pictures are warned about too, and the fit count follows.
    assert.equal(await page.textContent('#precheck-sum'),
      '共 3 张图片、0 个音频、2 条标题　·　0 个错误　·　4 个提示　·　按「自动」：完整显示 3 张、裁切 0 张');
    const rows = await page.$$eval('#precheck-body tbody tr', (trs) => trs.map((tr) => [
      tr.className, tr.cells[0].firstChild.textContent, tr.cells[0].lastChild.textContent, tr.cells[1].lastChild.textContent]));
    assert.deepEqual(rows.filter((r) => r[2] === '标题文件'),
      [['lv-warn', '标题.txt', '标题文件', ' 共 2 条标题，将制作 3 个视频｜标题比视频少，用完后会从头再用']]);
    await screenshot(page, 'precheck-titles');
  } finally {
    await page.click('#btn-precheck-close');
  }
});

bridgeTest('the title settings survive a reload and a titled job finishes', async (t) => {
  if (await lacksCommand(t, server, 'start_single', { req: {} })) return;
  await page.selectOption('#s-titleSource', 'file');
  await page.fill('#s-titleFile', dirs.titles);
  await page.click('input[name="titleorder"][value="random"]');
  await page.selectOption('#s-titlePosition', 'top');
  await page.fill('#s-titleSize', '8');
  await page.fill('#s-titleColor', '#ffcc00');
  await page.selectOption('#s-titleStyle', 'box');
  await page.fill('#s-titleSeconds', '0.5');
  await page.click('#btn-save');
  await page.locator('#toast-wrap .toast.ok', { hasText: '设置已保存到' }).waitFor();
  await openPage(page, server.url);
  await waitFor(async () => (await page.inputValue('#s-titleFile')) === dirs.titles, { what: 'restored settings' });
  const request = await page.evaluate(() => buildSingleRequest().title);
  assert.deepEqual(request, { source: 'file', file: dirs.titles, order: 'random', position: 'top', size: 0.08,
    color: '#ffcc00', style: 'box', seconds: 0.5, font: '' });

  await page.fill('#s-imageDir', dirs.pics);
  await page.fill('#s-outputDir', dirs.out);
  for (const [id, v] of [['s-width', 160], ['s-height', 90], ['s-fps', 10], ['s-durMin', 0.5], ['s-durMax', 0.5]]) await page.fill('#' + id, String(v));
  await page.click('input[name="plan"][value="fixed"]');
  await page.click('#btn-start-single');
  await page.waitForFunction(() => /^任务/.test(document.getElementById('progress-summary-single').textContent), null, { timeout: 120000 });
  assert.equal(await page.textContent('#progress-summary-single'), '任务完成：成功 3，失败 0，跳过 0');
  assert.equal(fs.readdirSync(dirs.out).filter((f) => f.endsWith('.mp4')).length, 3);
});
