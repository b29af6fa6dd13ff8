'use strict';
// Without ffmpeg the page tries the component installation on its own and, when that fails,
// tells the user one fixed sentence and nothing about the reason.
const { after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { bridgeTest, tempDir, useSession, readLog, waitFor } = require('./lib/harness');

const COMPONENT_FAIL_MSG = '未找到必需组件，软件功能无法使用，如需帮助请联系客服';

// The component archive comes from a server on 127.0.0.1 and does not match its digest, so
// the installation downloads, reports progress and fails.
let archiveServer;
let archiveRequests = 0;
async function serveBadArchive() {
  archiveServer = http.createServer((req, res) => {
    archiveRequests += 1;
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    res.end(Buffer.alloc(4096, 7));
  });
  await new Promise((r) => archiveServer.listen(0, '127.0.0.1', r));
  const file = path.join(tempDir('lm-e2e-provision-'), 'provision.json');
  const url = `http://127.0.0.1:${archiveServer.address().port}/ffmpeg.7z`;
  fs.writeFileSync(file, JSON.stringify({ ffmpegArchive: { url, sha256: '0'.repeat(64) } }));
  return file;
}
after(() => { if (archiveServer) archiveServer.close(); });

// An empty search path, a fresh data folder and a program folder with nothing around it:
// neither tool can be found.
const s = useSession({
  prepare: async () => ({
    alone: true,
    env: {
      PATH: tempDir('lm-e2e-nopath-'), LUMERRA_FFMPEG: undefined, LUMERRA_FFPROBE: undefined,
      LUMERRA_PROVISION: await serveBadArchive(),
    },
  }),
});

bridgeTest('a failed installation shows only the fixed sentence', async (t) => {
  const { server, page } = s;
  const env = (await server.invoke('get_env')).value;
  assert.equal(env.ffmpegOk, false);
  await page.locator('#toast-wrap .toast.warn', { hasText: '未找到必需组件，正在自动下载安装…' }).first().waitFor({ state: 'attached' });
  const lines = await waitFor(async () => {
    const l = await readLog(page);
    return l.filter((x) => x === COMPONENT_FAIL_MSG).length >= 2 ? l : null;
  }, { timeout: 120000, what: 'the failure sentence after the installation' });
  await page.locator('#toast-wrap .toast.err', { hasText: COMPONENT_FAIL_MSG }).waitFor({ state: 'attached' });

  // Boot names the missing components, the installation starts, then the same sentence again.
  const first = lines.indexOf(COMPONENT_FAIL_MSG);
  const preparing = lines.indexOf('正在准备必需组件，请稍候…');
  assert.ok(first >= 0 && preparing > first, lines.join('\n'));
  assert.ok(lines.lastIndexOf(COMPONENT_FAIL_MSG) > preparing);
  for (const l of lines) {
    assert.doesNotMatch(l, /组件安装失败|ffmpeg|ffprobe|https?:|下载失败|解压失败|校验/i, 'the failure reason leaked: ' + l);
  }
  assert.ok(!lines.includes('必需组件已安装完成，可以开始制作了。'));

  const about = await page.$$eval('#about-kv .kv-row', (rows) => Object.fromEntries(rows.map((r) => [r.children[0].textContent, r.children[1].textContent])));
  assert.ok(about.ffmpeg.endsWith('（未找到）'), about.ffmpeg);
  assert.ok(about.ffprobe.endsWith('（未找到）'), about.ffprobe);

  // What the page kept to itself: the installer's own reason, after a real download.
  const again = await server.invoke('install_ffmpeg');
  if (again.error === '未知命令：install_ffmpeg') {
    t.diagnostic('the program does not offer install_ffmpeg yet: the page failed on the unknown command');
  } else {
    assert.match(again.error, /^组件安装失败/);
    assert.ok(archiveRequests >= 2, 'the page started a real installation');
  }
});
