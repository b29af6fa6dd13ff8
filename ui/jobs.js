'use strict';
// Starting and stopping jobs, the progress tables and the precheck dialog.

const JOBS = {
  single: { body: 'ptable-single', summary: 'progress-summary-single', rows: new Map() },
  multi: { body: 'ptable-multi', summary: 'progress-summary-multi', rows: new Map() },
  transcode: { body: 'ptable-transcode', summary: 'progress-summary-transcode', rows: new Map() },
};

// The three progress tables share one head: number, material, status, detail, bar.
function addTableHeads() {
  for (const table of document.querySelectorAll('table.ptable')) {
    const cols = el('colgroup');
    for (const width of ['52px', '26%', '88px', '', '110px']) {
      const col = el('col');
      if (width) col.style.width = width;
      cols.appendChild(col);
    }
    const row = el('tr');
    for (const title of ['#', '素材', '状态', '详情', '进度']) row.appendChild(el('th', null, title));
    const head = el('thead');
    head.appendChild(row);
    table.prepend(cols, head);
  }
}
addTableHeads();

// ---- field readers ----

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;
function readNumber(id, fallback) {
  const text = $(id).value.trim();
  const n = DECIMAL.test(text) ? Number(text) : NaN;
  return Number.isFinite(n) ? n : fallback;
}
const readInt = (id, fallback) => Math.round(readNumber(id, fallback));
const readText = (id) => $(id).value.trim();
const readCheck = (id) => $(id).checked;
function readRadio(group, fallback) {
  const on = document.querySelector(`input[name="${group}"]:checked`);
  return on ? on.value : fallback;
}

// ---- request builders ----

function buildSingleRequest() {
  return {
    imageDir: readText('s-imageDir'),
    audioDir: readText('s-audioDir'),
    stickerDir: readText('s-stickerDir'),
    outputDir: readText('s-outputDir'),
    useSticker: readCheck('s-useSticker'),
    deleteUsed: readCheck('s-deleteUsed'),
    dedup: readCheck('s-dedup'),
    plan: readRadio('plan', 'fixed'),
    targetCount: Math.max(1, readInt('s-targetCount', 999)),
    limitLength: readCheck('s-limitLength'),
    limitSeconds: readNumber('s-limitSeconds', 5),
    encode: {
      width: readInt('s-width', 1920),
      height: readInt('s-height', 1080),
      useImageSize: readCheck('s-useImageSize'),
      bitrate: readText('s-bitrate') || '6M',
      fps: readInt('s-fps', 30),
      durMin: readNumber('s-durMin', 3),
      durMax: readNumber('s-durMax', 3),
      zoom: readNumber('s-zoom', 1.5),
      effectMode: readRadio('effmode', 'random'),
      effect: $('s-effect').value || 'zoom-in',
      transition: $('s-transition').value || '',
      transitionSec: readNumber('s-transitionSec', 0.5),
      beatSync: readCheck('s-beatSync'),
    },
  };
}

function buildMultiRequest() {
  return {
    sourceDir: readText('m-sourceDir'),
    outputDir: readText('m-outputDir'),
    musicDir: readText('m-musicDir'),
    useBgm: readCheck('m-useBgm'),
    mode: readRadio('mmode', 'audio'),
    imageSeconds: readNumber('m-imageSeconds', 3),
    randomEffect: readRadio('meffect', 'random') === 'random',
    customSize: readCheck('m-customSize'),
    width: readInt('m-width', 1080),
    height: readInt('m-height', 1920),
    useSticker: readCheck('m-useSticker'),
    stickerDir: readText('m-stickerDir'),
    fps: readInt('m-fps', 30),
    bitrate: readText('m-bitrate') || '6M',
    zoom: readNumber('m-zoom', 1.5),
    transition: $('m-transition').value || '',
    transitionSec: readNumber('m-transitionSec', 0.5),
    beatSync: readCheck('m-beatSync'),
  };
}

function buildTranscodeRequest() {
  return { sourceDir: readText('t-sourceDir'), outputDir: readText('t-outputDir') };
}

// ---- start buttons ----

function startSingle() {
  const req = buildSingleRequest();
  if (!req.imageDir) return toast('请先选择图片目录', 'warn');
  if (!req.outputDir) return toast('请先选择成品文件夹', 'warn');
  if (req.plan !== 'fixed' && !req.audioDir) return toast('该制作方案需要先选择音频目录', 'warn');
  if (req.deleteUsed && !confirm('你勾选了「使用过的图片自动移走」。\n\n图片会被挪到素材目录下的「已用图片」子文件夹，不会真的删除，随时可以找回来。\n\n确定继续吗？')) return;
  if (req.plan !== 'fixed' && req.targetCount > 20 &&
      !confirm('当前「目标制作个数」为 ' + req.targetCount + '。\n\n该方案会一轮一轮循环制作，直到累计达到这个数量，可能产生大量视频并耗时很久。\n\n确定继续吗？')) return;
  return startJob('single', 'start_single', req);
}

function startMulti() {
  const req = buildMultiRequest();
  if (!req.sourceDir) return toast('请先选择素材目录', 'warn');
  if (!req.outputDir) return toast('请先选择成品文件夹', 'warn');
  return startJob('multi', 'start_multi', req);
}

function startTranscode() {
  const req = buildTranscodeRequest();
  if (!req.sourceDir) return toast('请先选择音频素材目录', 'warn');
  if (!req.outputDir) return toast('请先选择音频成品目录', 'warn');
  return startJob('transcode', 'start_transcode', req);
}

function jobOf(id) { return typeof id === 'string' && Object.hasOwn(JOBS, id) ? JOBS[id] : JOBS.single; }
function setSummary(job, text) { $(jobOf(job).summary).textContent = text; }

function clearTable(job) {
  const j = jobOf(job);
  j.rows.clear();
  $(j.body).replaceChildren();
  setSummary(job, '等待开始');
}

async function startJob(job, command, req) {
  const seq = lastDoneSeq;
  clearTable(job);
  setSummary(job, '正在启动…');
  try {
    await invoke(command, { req });
    if (lastDoneSeq !== seq) {
      log('info', '任务在启动期间即已结束');
      return;
    }
    setRunning(job, true);
    log('info', '任务已启动');
  } catch (e) {
    const text = errText(e);
    toast(text, 'err', 5000);
    log('error', text);
    setSummary(job, '启动失败');
  }
}

function setRunning(job, on) {
  runningJob = on ? job : null;
  for (const id of Object.keys(JOBS)) {
    $('btn-start-' + id).disabled = on;
    $('btn-stop-' + id).disabled = !(on && id === job);
    if (!on) $(id + '-hint').textContent = '';
  }
}

async function stopJob() {
  try {
    const told = await invoke('cancel_job', {});
    if (told === true) {
      log('warn', '已发送停止指令，正在结束当前编码…');
      if (runningJob) setSummary(runningJob, '正在停止…');
    }
  } catch (e) {
    toast(errText(e), 'err');
  }
}

function onDone(p) {
  lastDoneSeq += 1;
  const job = p && p.job;
  setRunning(job, false);
  const message = p && p.message !== undefined && p.message !== null ? String(p.message) : '';
  setSummary(job, message);
  const kind = p && p.cancelled ? 'warn' : 'ok';
  log(kind, message);
  toast(message, kind, 6000);
}

// ---- progress rows ----

// Missing, null and empty members count as absent, so bare progress events never blank a row.
const present = (v) => v !== undefined && v !== null && v !== '';

function setBar(tr, percent) {
  const f = Number(percent);
  const width = Number.isFinite(f) ? Math.min(1, Math.max(0, f)) * 100 : 0;
  tr.cells[4].firstChild.firstChild.style.width = width.toFixed(1) + '%';
}

function upsertRow(p) {
  if (!p || typeof p !== 'object') return;
  const j = jobOf(p.job);
  let tr = j.rows.get(p.index);
  if (!present(p.name) && tr) {
    setBar(tr, p.percent);
    return;
  }
  if (!tr) {
    tr = document.createElement('tr');
    for (let i = 0; i < 4; i++) tr.appendChild(document.createElement('td'));
    const cell = document.createElement('td');
    const bar = el('div', 'bar');
    bar.appendChild(document.createElement('i'));
    cell.appendChild(bar);
    tr.appendChild(cell);
    j.rows.set(p.index, tr);
    $(j.body).appendChild(tr);
  }
  const [num, name, status, detail, barCell] = tr.cells;
  if (present(p.name)) {
    num.textContent = String(Number(p.index) + 1);
    name.textContent = String(p.name);
    name.title = String(p.name);
  }
  if (present(p.status)) {
    const cls = Object.hasOwn(STATUS_CLASS, p.status) ? STATUS_CLASS[p.status] : 'idle';
    status.replaceChildren(el('span', 'tag ' + cls, p.status));
  }
  if (present(p.detail)) {
    detail.textContent = String(p.detail);
    detail.title = String(p.detail);
  }
  setBar(tr, p.percent);
  barCell.firstChild.className = 'bar' + (p.status === '完成' ? ' ok' : p.status === '失败' ? ' err' : '');
  tr.scrollIntoView({ block: 'nearest' });
}

// ---- precheck dialog ----

function closePrecheck() { $('precheck-mask').classList.remove('on'); }

async function openPrecheck(folder, label) {
  const dir = folder.trim();
  if (dir === '') return toast('请先选择' + label, 'warn');
  const sum = $('precheck-sum');
  const body = $('precheck-body');
  $('precheck-mask').classList.add('on');
  sum.textContent = '正在检查…（需要逐个读取素材信息，请稍候）';
  body.replaceChildren();
  let r;
  try {
    r = await invoke('precheck_materials', { dir });
  } catch (e) {
    const line = '预检失败：' + errText(e);
    sum.textContent = line;
    log('error', line);
    return;
  }
  const SEP = '　·　';
  sum.replaceChildren(
    document.createTextNode('共 ' + r.images + ' 张图片、' + r.audios + ' 个音频' + SEP),
    el('span', 'sum-err', r.problems + ' 个错误'),
    document.createTextNode(SEP),
    el('span', 'sum-warn', r.warnings + ' 个提示'));
  if (!r.problems && !r.warnings) sum.appendChild(document.createTextNode(SEP + '素材都没问题'));

  const table = el('table', 'precheck-table');
  const cols = el('colgroup');
  const c1 = el('col'); c1.style.width = '34%';
  const c2 = el('col'); c2.style.width = '66%';
  cols.append(c1, c2);
  const head = el('thead');
  const hr = el('tr');
  hr.append(el('th', null, '素材'), el('th', null, '检查结果'));
  head.appendChild(hr);
  const tbody = el('tbody');
  for (const item of r.items || []) {
    const tr = el('tr', 'lv-' + item.level);
    const nameCell = el('td', null, item.name);
    nameCell.append(el('br'), el('span', 'kind', item.kind === 'image' ? '图片' : '音频'));
    const tagText = item.level === 'error' ? '错误' : item.level === 'warn' ? '提示' : '正常';
    const tagClass = item.level === 'error' || item.level === 'warn' ? 'ptag ' + item.level : 'ptag';
    const result = el('td');
    result.append(el('span', tagClass, tagText), document.createTextNode(' ' + item.detail));
    tr.append(nameCell, result);
    tbody.appendChild(tr);
  }
  table.append(cols, head, tbody);
  body.appendChild(table);

  for (const line of r.logs || []) logDetail('info', line);
  if (r.problems) log('warn', '预检发现 ' + r.problems + ' 个素材有问题，建议先处理再开始制作');
}
