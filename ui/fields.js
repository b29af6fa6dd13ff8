'use strict';
// Inline checks of the number fields (the value a job will really use, or a refusal, at the
// field itself) and the controls each plan ignores (disabled, with a one-line reason).

// What a job can use; the program refuses anything outside, naming the field.
const SIZE_MIN = 16;        // no video worth having is narrower
const SIZE_LIMIT = 16384;   // the largest side a clip is ever encoded at
const FPS_MAX = 120;
const ZOOM_MAX = 10;
const TRANSITION_MAX = 3;   // seconds, whatever the pictures' length
const TRANSITION_MIN = 0.05;

// Bits per second of a bitrate text, read as the program reads it: digits, an optional
// fraction, then k or M (either case); a plain number is whole bits. null for anything else.
function parseBitrate(text) {
  const m = /^(\d{1,12})(?:\.(\d{1,6}))?([kKmM]?)$/.exec(String(text).trim());
  if (!m) return null;
  const unit = m[3] === '' ? 1 : /[kK]/.test(m[3]) ? 1e3 : 1e6;
  if (unit === 1 && m[2] !== undefined) return null;
  const frac = m[2] === undefined ? 0 : Math.floor(Number('0.' + m[2]) * unit);
  const bits = Number(m[1]) * unit + frac;
  return bits > 0 ? bits : null;
}

function formatBits(bits) {
  if (bits >= 1e6) return +(bits / 1e6).toFixed(3) + ' Mbit/s';
  if (bits >= 1e3) return +(bits / 1e3).toFixed(3) + ' kbit/s';
  return bits + ' bit/s';
}

// The typed text as a number: '' for an empty field, NaN for text that does not read.
function typed(id) {
  const text = $(id).value.trim();
  if (text === '') return '';
  return DECIMAL.test(text) ? Number(text) : NaN;
}
const readable = (n) => n !== '' && Number.isFinite(n);

// Each check answers { refuse } (no job accepts it), { warn } (accepted, with a caution),
// { use } (what the job will use instead of the typed value), { note } (a plain remark), or
// {} (nothing to say). `bad` names the inputs a refusal is about, when not the field itself.
function checkSize(id) {
  const n = typed(id);
  if (n === '') return { refuse: '请填写尺寸' };
  if (!Number.isFinite(n)) return { refuse: '请填写数字' };
  const r = Math.round(n);
  if (r < SIZE_MIN) return { refuse: '至少 ' + SIZE_MIN + ' 像素' };
  if (r > SIZE_LIMIT) return { refuse: '超过编码器上限 ' + SIZE_LIMIT };
  const used = r - (r % 2);
  return used === n ? {} : { use: used };
}

function checkFps(id) {
  const n = typed(id);
  if (!readable(n)) return { use: 30 };
  const r = Math.round(n);
  if (r < 1 || r > FPS_MAX) return { refuse: '帧率要在 1 到 ' + FPS_MAX + ' 之间' };
  return r === n ? {} : { use: r };
}

function checkBitrate(id) {
  const text = $(id).value.trim();
  if (text === '') return { use: '6M' };
  const bits = parseBitrate(text);
  if (bits === null) return { refuse: '比特率格式不对，例如 6M、5.5M、800k 或 800000' };
  return { note: '上限 ' + formatBits(bits) };
}

function checkSeconds(id, fallback) {
  const n = typed(id);
  if (!readable(n)) return { use: fallback };
  if (n <= 0) return { refuse: '时长要大于 0 秒' };
  return {};
}

// The two ends of the picture time share one note under their row.
function checkDurations() {
  const lo = checkSeconds('s-durMin', 3);
  if (lo.refuse) return { refuse: '最短' + lo.refuse, bad: ['s-durMin'] };
  const hi = checkSeconds('s-durMax', 3);
  if (hi.refuse) return { refuse: '最长' + hi.refuse, bad: ['s-durMax'] };
  const min = readNumber('s-durMin', 3);
  const max = readNumber('s-durMax', 3);
  if (min > max) return { refuse: '最短时长不能大于最长时长', bad: ['s-durMin', 's-durMax'] };
  if (lo.use !== undefined || hi.use !== undefined) return { use: min + ' 至 ' + max + ' 秒' };
  return {};
}

function checkZoom(id) {
  const n = typed(id);
  if (!readable(n)) return { use: 1.5 };
  if (n < 1 || n > ZOOM_MAX) return { refuse: '放大倍数要在 1 到 ' + ZOOM_MAX + ' 之间' };
  return n === 1 ? { note: '不做动态效果' } : {};
}

// The shortest time one picture is on screen, where the page can know it; null otherwise.
function shortestPicture(job) {
  if (job === 'single') return readNumber('s-durMin', 3);
  return readRadio('mmode', 'audio') === 'duration' ? readNumber('m-imageSeconds', 3) : null;
}

// A transition takes at most half of the shortest picture's time and never more than 3 s.
function checkTransitionSec(id) {
  const job = id.startsWith('s-') ? 'single' : 'multi';
  if ($(job === 'single' ? 's-transition' : 'm-transition').value === '') return {};
  const n = typed(id);
  const asked = readable(n) ? n : 0.5;
  if (readable(n) && n <= 0) return { refuse: '时长要大于 0 秒' };
  const shortest = shortestPicture(job);
  const half = shortest !== null && shortest > 0 ? shortest / 2 : Infinity;
  const limit = Math.min(TRANSITION_MAX, half);
  if (limit < TRANSITION_MIN) return { warn: '单图时长太短，放不下转场' };
  const used = +Math.min(asked, limit).toFixed(3);
  if (used < asked) return { use: used + ' 秒（' + (limit === half ? '最长为单图时长的一半' : '转场最长 ' + TRANSITION_MAX + ' 秒') + '）' };
  return readable(n) ? {} : { use: used + ' 秒' };
}

// The looping plans repeat whole passes over the tracks, so the count rounds up to them.
function plannedCount() {
  const target = readInt('s-targetCount', 999);
  const tracks = SCANNED.audioCount;
  if (!tracks || target < 1) return { target, made: null };
  return { target, made: Math.ceil(target / tracks) * tracks };
}

function checkTargetCount() {
  const n = typed('s-targetCount');
  const { target, made } = plannedCount();
  if (target < 1) return { refuse: '至少制作 1 个' };
  if (made !== null && made !== target) return { warn: '将制作 ' + made + ' 个视频' };
  if (!readable(n) || n !== target) return { use: target };
  return {};
}

// The cap only counts while its box is ticked.
function checkLimitSeconds() {
  if (!readCheck('s-limitLength')) return {};
  const n = typed('s-limitSeconds');
  if (!readable(n) || n <= 0) return { refuse: '时长要大于 0 秒' };
  return {};
}

// [the field whose note speaks, its check, the inputs its refusals can be about]
const FIELD_CHECKS = {
  single: [
    ['s-width', checkSize], ['s-height', checkSize], ['s-bitrate', checkBitrate], ['s-fps', checkFps],
    ['s-durMax', checkDurations, ['s-durMin', 's-durMax']], ['s-zoom', checkZoom],
    ['s-transitionSec', checkTransitionSec], ['s-targetCount', checkTargetCount],
    ['s-limitSeconds', checkLimitSeconds],
  ],
  multi: [
    ['m-width', checkSize], ['m-height', checkSize], ['m-bitrate', checkBitrate], ['m-fps', checkFps],
    ['m-imageSeconds', (id) => checkSeconds(id, 3)], ['m-zoom', checkZoom],
    ['m-transitionSec', checkTransitionSec],
  ],
};

// What the last scans found (counts used by the plan notes and the progress totals).
const SCANNED = { imageCount: null, audioCount: null, subDirCount: null, transcodeCount: null };

function noteFor(id) {
  let note = $(id + '-note');
  if (note) return note;
  note = el('div', 'field-note');
  note.id = id + '-note';
  const input = $(id);
  const anchor = input.closest('.inline-row') || input;
  const field = input.closest('.field');
  if (field && anchor === input) field.appendChild(note);
  else anchor.after(note);
  return note;
}

function showCheck(id, result, inputs = [id]) {
  const note = noteFor(id);
  let text = '';
  let cls = '';
  if (result.refuse) { text = result.refuse; cls = 'refuse'; }
  else if (result.warn) { text = result.warn; cls = 'warn'; }
  else if (result.use !== undefined) { text = '将使用 ' + result.use; cls = 'use'; }
  else if (result.note) { text = result.note; cls = 'use'; }
  note.textContent = text;
  note.className = 'field-note' + (cls ? ' ' + cls : '');
  const bad = result.refuse ? result.bad || [id] : [];
  for (const input of inputs) $(input).classList.toggle('invalid', bad.includes(input));
}

// Runs the checks of one page; answers the number of refusals. A field the chosen plan
// ignores is disabled, and the program does not judge it either.
function checkFields(job) {
  let refused = 0;
  for (const [id, check, inputs] of FIELD_CHECKS[job] || []) {
    const result = $(id).disabled ? {} : check(id);
    showCheck(id, result, inputs);
    if (result.refuse) refused += 1;
  }
  return refused;
}

const START_LABELS = { single: '图片成片', multi: '多目录混剪', transcode: '音频转码' };

// Start is possible only with no job running and every field of its page valid; the hint says
// why it is not.
function refreshStartState() {
  for (const job of Object.keys(JOBS)) {
    const refused = checkFields(job);
    $('btn-start-' + job).disabled = runningJob !== null || refused > 0;
    const hint = $(job + '-hint');
    if (runningJob !== null && runningJob !== job) hint.textContent = '「' + START_LABELS[runningJob] + '」正在运行，结束后才能开始';
    else if (runningJob === null) hint.textContent = refused > 0 ? '有设置需要修正，见标红的提示' : '';
  }
}

// ---- controls the chosen plan ignores ----

const effmodeRadios = () => Array.from(document.querySelectorAll('input[name="effmode"]'));
const byIds = (...ids) => () => ids.map((id) => $(id));

const SINGLE_IGNORED = {
  fixed: [
    ['s-useSticker', byIds('s-useSticker'), '「固定时长」方案不加贴纸'],
    ['s-deleteUsed', byIds('s-deleteUsed'), '「固定时长」方案不会移走图片'],
    ['s-limitSeconds', byIds('s-limitLength', 's-limitSeconds'), '仅「单图匹配音频」有效'],
    ['s-targetCount', byIds('s-targetCount'), '「固定时长」方案每张图出一个视频，不循环'],
    ['s-dedup', byIds('s-dedup'), '仅「多图适配音乐」有效'],
    ['s-transitionSec', byIds('s-transition', 's-transitionSec'), '「固定时长」方案不拼接，转场不会生效'],
    ['s-beatSync', byIds('s-beatSync'), '没有音频参与，音乐卡点不会生效'],
    ['s-loudness', byIds('s-audioFade', 's-loudness'), '「固定时长」方案没有音乐'],
  ],
  fitMusic: [
    ['s-limitSeconds', byIds('s-limitLength', 's-limitSeconds'), '仅「单图匹配音频」有效'],
  ],
  matchAudio: [
    ['s-effect', () => [$('s-effect'), ...effmodeRadios()], '「单图匹配音频」不加动态效果'],
    ['s-durMax', byIds('s-durMin', 's-durMax'), '图片持续整段音频时长'],
    ['s-zoom', byIds('s-zoom'), '不加动态效果，放大倍数不起作用'],
    ['s-dedup', byIds('s-dedup'), '仅「多图适配音乐」有效'],
    ['s-transitionSec', byIds('s-transition', 's-transitionSec'), '一条视频只有一张图，没有转场'],
    ['s-beatSync', byIds('s-beatSync'), '仅「多图适配音乐」有效'],
  ],
};

function multiIgnored() {
  const rules = [];
  if (readRadio('mmode', 'audio') === 'audio') rules.push(['m-useBgm', byIds('m-useBgm', 'm-musicDir'), '仅模式 2 生效']);
  else rules.push(['m-beatSync', byIds('m-beatSync'), '只在「模式 1：输出视频长度以音频时长为主」下有效']);
  if (readRadio('meffect', 'random') !== 'random') rules.push(['m-zoom', byIds('m-zoom'), '不使用动态效果，放大倍数不起作用']);
  return rules;
}

// Every control any rule may disable, per page, so a plan change can enable the rest again.
function ruleControls(rules) {
  return rules.flatMap(([, controls]) => controls());
}

function reasonFor(anchorId) {
  let reason = $(anchorId + '-off');
  if (reason) return reason;
  reason = el('div', 'off-reason');
  reason.id = anchorId + '-off';
  const input = $(anchorId);
  const box = input.closest('label.check') || input.closest('.inline-row') || input.closest('.field') || input;
  box.after(reason);
  return reason;
}

function applyIgnored(allRules, activeRules) {
  for (const c of ruleControls(allRules)) c.disabled = false;
  for (const [anchor] of allRules) reasonFor(anchor).textContent = '';
  for (const [anchor, controls, text] of activeRules) {
    for (const c of controls()) c.disabled = true;
    reasonFor(anchor).textContent = text;
  }
}

function followPlans() {
  const plan = readRadio('plan', 'fixed');
  applyIgnored(Object.values(SINGLE_IGNORED).flat(), SINGLE_IGNORED[plan] || []);
  const everyMulti = [
    ['m-useBgm', byIds('m-useBgm', 'm-musicDir'), ''], ['m-beatSync', byIds('m-beatSync'), ''],
    ['m-zoom', byIds('m-zoom'), ''],
  ];
  applyIgnored(everyMulti, multiIgnored());
  followSizeSwitch();
  followTitles();
  syncPresetChips();
  refreshStartState();
}

// Without "指定视频宽度高度" each video takes its sub-folder's size, as the hint below says:
// the size fields are put away (a greyed 1080 x 1920 would read as if it applied).
function followSizeSwitch() {
  const custom = readCheck('m-customSize');
  $('m-size-fields').hidden = !custom;
  for (const id of ['m-width', 'm-height']) $(id).disabled = !custom;
}

function wireFieldChecks() {
  for (const page of ['page-single', 'page-multi']) {
    $(page).addEventListener('input', followPlans);
    $(page).addEventListener('change', followPlans);
  }
  followPlans();
}
