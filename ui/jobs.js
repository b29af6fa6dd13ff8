'use strict';
// Starting and stopping jobs, the progress tables and the precheck dialog.

// Per job: its table and summary, the current row of each row index, and the run's progress
// (start time, expected total, finished rows) behind the summary line.
const JOBS = {
  single: { body: 'ptable-single', summary: 'progress-summary-single', rows: new Map(), run: null },
  multi: { body: 'ptable-multi', summary: 'progress-summary-multi', rows: new Map(), run: null },
  transcode: { body: 'ptable-transcode', summary: 'progress-summary-transcode', rows: new Map(), run: null },
};

// Row states as the program sends them beside the status text, and their look.
const STATE_CLASS = { running: 'run', done: 'ok', skipped: 'warn', failed: 'err', stopped: 'warn' };
const FINAL_STATES = new Set(['done', 'failed', 'skipped', 'stopped']);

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
    targetCount: readInt('s-targetCount', 999),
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
      audioFade: readCheck('s-audioFade'),
      loudness: readCheck('s-loudness'),
      videoFade: readNumber('s-videoFade', 0),
      fit: readRadio('sfit', 'auto'),
    },
    title: buildTitle('single'),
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
    audioFade: readCheck('m-audioFade'),
    loudness: readCheck('m-loudness'),
    videoFade: readNumber('m-videoFade', 0),
    fit: readRadio('mfit', 'auto'),
    title: buildTitle('multi'),
  };
}

function buildTranscodeRequest() {
  return { sourceDir: readText('t-sourceDir'), outputDir: readText('t-outputDir'), loudness: readCheck('t-loudness') };
}

// ---- start buttons ----

// A start the page refuses by itself ends like one the program refuses: the previous job's
// rows and summary give way to the reason.
function refuseStart(job, text) {
  toast(text, 'warn');
  clearTable(job);
  setSummary(job, '启动失败：' + text, 'warn');
}

function startSingle() {
  const req = buildSingleRequest();
  if (!req.imageDir) return refuseStart('single', '请先选择图片目录');
  if (!req.outputDir) return refuseStart('single', '请先选择成品文件夹');
  if (req.plan !== 'fixed' && !req.audioDir) return refuseStart('single', '该制作方案需要先选择音频目录');
  if (titleProblem(req.title)) return refuseStart('single', titleProblem(req.title));
  if (req.deleteUsed && req.plan !== 'fixed' && !confirm('你勾选了「使用过的图片自动移走」。\n\n图片会被挪到素材目录下的「已用图片」子文件夹，不会真的删除，随时可以找回来。\n\n确定继续吗？')) return;
  if (req.plan !== 'fixed' && req.targetCount > 20 &&
      !confirm('当前「目标制作个数」为 ' + req.targetCount + '。\n\n该方案会一轮一轮循环制作，直到累计达到这个数量，可能产生大量视频并耗时很久。\n\n确定继续吗？')) return;
  return startJob('single', 'start_single', req);
}

function startMulti() {
  const req = buildMultiRequest();
  if (!req.sourceDir) return refuseStart('multi', '请先选择素材目录');
  if (!req.outputDir) return refuseStart('multi', '请先选择成品文件夹');
  if (titleProblem(req.title)) return refuseStart('multi', titleProblem(req.title));
  return startJob('multi', 'start_multi', req);
}

function startTranscode() {
  const req = buildTranscodeRequest();
  if (!req.sourceDir) return refuseStart('transcode', '请先选择音频素材目录');
  if (!req.outputDir) return refuseStart('transcode', '请先选择音频成品目录');
  return startJob('transcode', 'start_transcode', req);
}

function jobOf(id) { return typeof id === 'string' && Object.hasOwn(JOBS, id) ? JOBS[id] : JOBS.single; }
function setSummary(job, text, level = '') {
  const node = $(jobOf(job).summary);
  node.textContent = text;
  node.className = 'progress-summary' + (level ? ' ' + level : '');
}

function clearTable(job) {
  const j = jobOf(job);
  j.rows.clear();
  $(j.body).replaceChildren();
  stopClock(j);
  setSummary(job, '等待开始');
}

// ---- the summary while a job runs ----

// How many outputs the job will make, where the page can know it; null otherwise.
function expectedTotal(job, req) {
  if (job === 'transcode') return SCANNED.transcodeCount;
  if (job === 'multi') return SCANNED.subDirCount;
  if (req.plan === 'fixed') return SCANNED.imageCount === null ? null : SCANNED.imageCount * (req.encode.effectMode === 'all' ? 6 : 1);
  return plannedCount().made;
}

function clock(ms) {
  const s = Math.max(0, Math.round(ms / 1000));
  const mm = String(Math.floor(s / 60)).padStart(2, '0');
  return mm + ':' + String(s % 60).padStart(2, '0');
}

// Finished rows, and the work done counting each unfinished row by its bar, so that one long
// video is measured by its pieces.
function rowProgress(j) {
  let done = 0;
  let work = 0;
  for (const tr of $(j.body).rows) {
    if (FINAL_STATES.has(tr.dataset.state)) {
      done += 1;
      work += 1;
    } else {
      work += Number(tr.dataset.fraction || 0);
    }
  }
  return { done, work };
}

// Below this share of the work the estimate says more about start-up than about the job.
const ESTIMATE_FROM = 0.03;

function showRunSummary(job) {
  const j = jobOf(job);
  const run = j.run;
  if (!run) return;
  const { done, work } = rowProgress(j);
  const elapsed = Date.now() - run.started;
  const parts = ['已完成 ' + done + (run.total ? ' / ' + run.total : '')];
  parts.push('用时 ' + clock(elapsed));
  const share = run.total ? work / run.total : 0;
  if (done < run.total && share >= ESTIMATE_FROM && share < 1) parts.push('预计剩余 ' + clock(elapsed * (1 - share) / share));
  setSummary(job, parts.join('　·　'));
}

function startClock(job, total) {
  const j = jobOf(job);
  stopClock(j);
  j.run = { started: Date.now(), total: total || null, timer: setInterval(() => showRunSummary(job), 1000) };
  showRunSummary(job);
}

function stopClock(j) {
  if (j.run) clearInterval(j.run.timer);
  j.run = null;
}

async function startJob(job, command, req) {
  const seq = lastDoneSeq;
  clearTable(job);
  jobOf(job).outputDir = req.outputDir;
  setSummary(job, '正在启动…');
  try {
    await invoke(command, { req });
    if (lastDoneSeq !== seq) {
      log('info', '任务在启动期间即已结束');
      return;
    }
    setRunning(job, true);
    log('info', '任务已启动');
    startClock(job, expectedTotal(job, req));
  } catch (e) {
    const text = errText(e);
    toast(text, 'err', 5000);
    log('error', text);
    setSummary(job, '启动失败：' + text, 'error');
  }
}

function setRunning(job, on) {
  runningJob = on ? job : null;
  for (const id of Object.keys(JOBS)) {
    $('btn-stop-' + id).disabled = !(on && id === job);
    if (!on) $(id + '-hint').textContent = '';
  }
  refreshStartState();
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

// The summary's style comes with it as a code; an older payload without one counts a stop as
// a warning and anything else as success.
function doneLevel(p) {
  if (p && ['ok', 'warn', 'error'].includes(p.level)) return p.level;
  return p && p.cancelled ? 'warn' : 'ok';
}

function onDone(p) {
  lastDoneSeq += 1;
  const job = p && p.job;
  const j = jobOf(job);
  stopClock(j);
  if (p && p.cancelled) markStopped(j);
  setRunning(job, false);
  const message = p && p.message !== undefined && p.message !== null ? String(p.message) : '';
  const level = doneLevel(p);
  setSummary(job, message, level);
  log(level, message);
  toast(message, level === 'error' ? 'err' : level, 6000);
  refreshScanHints();
}

// A stopped job leaves no row looking busy or finished when it was not.
function markStopped(j) {
  for (const tr of $(j.body).rows) {
    if (FINAL_STATES.has(tr.dataset.state)) continue;
    setRowState(tr, 'stopped', '已停止');
  }
}

// ---- progress rows ----

// Missing, null and empty members count as absent, so bare progress events never blank a row.
const present = (v) => v !== undefined && v !== null && v !== '';

// Bars only grow within a row: a later step of the same output never shows less done.
function setBar(tr, percent, final) {
  const f = Number(percent);
  const fraction = Number.isFinite(f) ? Math.min(1, Math.max(0, f)) : 0;
  const shown = final ? fraction : Math.max(Number(tr.dataset.fraction || 0), fraction);
  tr.dataset.fraction = String(shown);
  tr.cells[4].firstChild.firstChild.style.width = (shown * 100).toFixed(1) + '%';
}

function setRowState(tr, state, text) {
  tr.dataset.state = state;
  const cls = Object.hasOwn(STATE_CLASS, state) ? STATE_CLASS[state] : 'idle';
  tr.cells[2].replaceChildren(el('span', 'tag ' + cls, text));
  tr.cells[4].firstChild.className = 'bar' + (state === 'done' ? ' ok' : state === 'failed' ? ' err' : '');
}

// The state code of a payload; payloads without one (older programs) map their status text.
const LEGACY_STATE = { '制作中': 'running', '转码中': 'running', '混音中': 'running', '完成': 'done', '跳过': 'skipped', '失败': 'failed' };
function stateOf(p) {
  if (typeof p.state === 'string') return p.state;
  if (!present(p.status)) return '';
  return Object.hasOwn(LEGACY_STATE, p.status) ? LEGACY_STATE[p.status] : 'idle';
}

function newRow(j, index) {
  const tr = document.createElement('tr');
  for (let i = 0; i < 4; i++) tr.appendChild(document.createElement('td'));
  const cell = document.createElement('td');
  const bar = el('div', 'bar');
  bar.appendChild(document.createElement('i'));
  cell.appendChild(bar);
  tr.appendChild(cell);
  tr.dataset.state = '';
  tr.cells[0].textContent = String($(j.body).rows.length + 1);
  j.rows.set(index, tr);
  $(j.body).appendChild(tr);
  return tr;
}

// Row indices restart in every pass of the looping plans (and several outputs of one picture
// share an index), so a named event for a row that already ended starts a new row: every
// output keeps its own row and no row goes backwards.
function upsertRow(p) {
  if (!p || typeof p !== 'object') return;
  const j = jobOf(p.job);
  let tr = j.rows.get(p.index);
  const ended = tr && FINAL_STATES.has(tr.dataset.state);
  if (!present(p.name)) {
    if (!tr) tr = newRow(j, p.index);
    if (!ended) setBar(tr, p.percent, false);
    showRunSummary(p.job);
    return;
  }
  if (!tr || ended) tr = newRow(j, p.index);
  const [, name, , detail] = tr.cells;
  name.textContent = String(p.name);
  name.title = String(p.name);
  const state = stateOf(p);
  if (present(p.status)) setRowState(tr, state, p.status);
  if (present(p.detail)) {
    detail.textContent = String(p.detail);
    detail.title = String(p.detail);
  }
  setBar(tr, p.percent, FINAL_STATES.has(state));
  if (state === 'done') showFinished(p.job, tr, String(p.detail || ''));
  tr.scrollIntoView({ block: 'nearest' });
  showRunSummary(p.job);
}

// ---- precheck dialog ----

const KIND_LABEL = { image: '图片', audio: '音频', folder: '文件夹', titles: '标题文件' };

function closePrecheck() { $('precheck-mask').classList.remove('on'); }

// The frames the precheck judges the pictures' fit against, as the page's job would make
// them: its mode and size, or 0 x 0 when each video takes its first picture's size. A size
// field the job would refuse counts as its default, so the check still runs.
function precheckFrame(job) {
  const size = (id, fallback) => {
    const n = readInt(id, fallback);
    return n >= SIZE_MIN && n <= SIZE_LIMIT ? n : fallback;
  };
  const multi = job === 'multi';
  const fit = readRadio(multi ? 'mfit' : 'sfit', 'auto');
  if (multi ? !readCheck('m-customSize') : readCheck('s-useImageSize')) return { fit, width: 0, height: 0 };
  if (multi) return { fit, width: size('m-width', 1080), height: size('m-height', 1920) };
  return { fit, width: size('s-width', 1920), height: size('s-height', 1080) };
}

// Each page asks for the check of its own job: the images-to-video page for its pictures,
// the multi page for its sub-folders and the chosen mode.
async function openPrecheck(folder, label, job, titles = null) {
  const dir = folder.trim();
  if (dir === '') return toast('请先选择' + label, 'warn');
  const sum = $('precheck-sum');
  const body = $('precheck-body');
  $('precheck-mask').classList.add('on');
  sum.textContent = '正在检查…（需要逐个读取素材信息，请稍候）';
  body.replaceChildren();
  let r;
  try {
    r = await invoke('precheck_materials', {
      dir, job, mode: job === 'multi' ? readRadio('mmode', 'audio') : null, titles, frame: precheckFrame(job) });
  } catch (e) {
    const line = '预检失败：' + errText(e);
    sum.textContent = line;
    log('error', line);
    return;
  }
  const SEP = '　·　';
  const titleCount = typeof r.titles === 'number' ? '、' + r.titles + ' 条标题' : '';
  // A count is coloured only when there is something to see.
  sum.replaceChildren(
    document.createTextNode('共 ' + r.images + ' 张图片、' + r.audios + ' 个音频' + titleCount + SEP),
    el('span', r.problems ? 'sum-err' : 'sum-none', r.problems + ' 个错误'),
    document.createTextNode(SEP),
    el('span', r.warnings ? 'sum-warn' : 'sum-none', r.warnings + ' 个提示'));
  if (!r.problems && !r.warnings) sum.appendChild(document.createTextNode(SEP + '素材都没问题'));
  // Without a measured picture there is nothing to count.
  if (r.fit && Object.hasOwn(FIT_MODES, r.fit.mode) && r.fit.whole + r.fit.cropped > 0) {
    sum.appendChild(document.createTextNode(SEP + '按「' + FIT_MODES[r.fit.mode][0] + '」：完整显示 ' + r.fit.whole + ' 张、裁切 ' + r.fit.cropped + ' 张'));
  }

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
  let group = '';
  for (const item of r.items || []) {
    // Items come grouped by the sub-folder they were found in.
    if (item.folder && item.folder !== group) {
      const groupRow = el('tr', 'group');
      const cell = el('td', null, '子目录：' + item.folder);
      cell.colSpan = 2;
      groupRow.appendChild(cell);
      tbody.appendChild(groupRow);
    }
    group = item.folder || '';
    const tr = el('tr', 'lv-' + item.level);
    const nameCell = el('td', null, item.name);
    nameCell.append(el('br'), el('span', 'kind', KIND_LABEL[item.kind] || '音频'));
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
