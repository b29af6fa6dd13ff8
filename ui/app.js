'use strict';
// Page state, fixed tables, toasts, the user log, page switching and the settings form.

const PAGES = {
  single: ['图片成片', '把一批图片做成视频，支持 6 种动态效果与背景音乐卡点'],
  multi: ['多目录混剪', '读取素材目录下的每个子文件夹，各自生成一条视频'],
  transcode: ['音频转码', '把各种格式的音频统一转成标准 MP3'],
  hardware: ['硬件加速', '自动识别显卡并选择硬件编码器，失败时回退 CPU'],
  logs: ['运行日志', '这里只显示对使用有影响的提示，例如你的电脑是否支持 GPU 加速'],
  about: ['软件信息', '运行环境与路径信息'],
  help: ['使用教程', '图文 / 视频教程与上手步骤，看完就能开始制作'],
};

const PRESETS = [
  { main: '竖屏 9:16', caption: '抖音 / 视频号', width: 1080, height: 1920, bitrate: '8M' },
  { main: '横屏 16:9', caption: 'B站 / YouTube', width: 1920, height: 1080, bitrate: '8M' },
  { main: '竖屏 3:4', caption: '小红书', width: 1080, height: 1440, bitrate: '6M' },
  { main: '方形 1:1', caption: '朋友圈 / 微博', width: 1080, height: 1080, bitrate: '6M' },
];

const PRESET_TARGETS = {
  's-presets': { width: 's-width', height: 's-height', bitrate: 's-bitrate', sizeSwitch: null },
  'm-presets': { width: 'm-width', height: 'm-height', bitrate: 'm-bitrate', sizeSwitch: 'm-customSize' },
};

const COMPONENT_FAIL_MSG = '未找到必需组件，软件功能无法使用，如需帮助请联系客服';

// Lines that carry paths, tool names or encoding detail: useful on the hardware and about
// pages, noise in the user's log.
const TECH_LOG_PATTERNS = [
  /\b[A-Za-z]:[\\/]/,
  /(?:^|[^A-Za-z])(?:ffmpeg|ffprobe)(?:[^A-Za-z]|$)/i,
  /(?:^|[^A-Za-z])(?:x264|x265|hevc|nvenc|qsv|amf|vaapi|videotoolbox)\b/i,
  /输出尺寸|分辨率|帧率|比特率|码率|放大倍数|编码器|编码方案|试编码|编码参数|退出码|并发/,
  /片段|拼接|转场|鼓点|素材目录|成品目录|音频目录|图片目录|缓存目录|数据目录|程序目录|临时目录|子目录/,
  /识别到|发现子目录|背景音乐库|剩余可用|轮制作|已移走|已载入贴纸/,
  /^\s*\[ffmpeg\]/,
  /^(?:Stream|Input|Output|Duration|frame=|size=|video:|audio:)/i,
  /\.(?:mp4|mp3|m4a|aac|wav|flac|ogg|wma|ape|jpg|jpeg|png|bmp|webp|mkv|mov|ts|srt)\b/i,
  /\d+(?:\.\d+)?\s*(?:kbps|kb\/s|fps)\b/i,
  /(?:^|[\s:：（(「'"])\/(?:[^\s\/]+\/)+/,
];

const LOG_LIMIT = 600;
const FIT_GROUPS = ['sfit', 'mfit'];
const RADIO_GROUPS = ['effmode', 'plan', 'mmode', 'meffect', 'titleorder', 'mtitleorder', ...FIT_GROUPS];
// How pictures sit in frames of another shape, by the names the requests carry: the label and
// the line of each choice, in the order the pages offer them.
const FIT_MODES = {
  auto: ['自动', '比例接近时铺满，差得多时完整显示并垫模糊背景'],
  cover: ['铺满裁切', '画面铺满，超出画面的部分裁掉'],
  blur: ['模糊背景', '整张图完整显示，空白处用它的模糊放大版填满'],
  black: ['黑边', '整张图完整显示，空白处留黑'],
};
// Settings saved before the fit modes existed made cut-to-fill videos; they keep doing so.
// A new installation starts with the page's own choice, "auto".
const FIT_OF_OLD_SETTINGS = 'cover';

let ENV = null;
let HW = null;
let runningJob = null;
let lastDoneSeq = 0;
let componentsInstalling = false;
let saveTimer = null;
let scanTimer = null;

const $ = (id) => document.getElementById(id);
const errText = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

// Builds an element whose content is only ever text.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// ---- toasts and the user log ----

const TOAST_LIMIT = 2;
const TOAST_LOG_LEVEL = { info: 'info', ok: 'ok', warn: 'warn', err: 'error' };

// At most two toasts cover the page; an older one folds into the user log (unless the same
// text was just logged there, as job summaries and start failures are).
function toast(text, kind = 'info', duration = 3200) {
  const wrap = $('toast-wrap');
  const live = Array.from(wrap.children).filter((t) => !t.classList.contains('folded'));
  for (const old of live.slice(0, Math.max(0, live.length - TOAST_LIMIT + 1))) foldToast(old);
  const node = el('div', 'toast ' + kind, text);
  node.dataset.kind = kind;
  wrap.appendChild(node);
  setTimeout(() => node.classList.add('fade'), Math.max(0, duration - 200));
  setTimeout(() => node.remove(), duration);
}

function foldToast(node) {
  node.classList.add('folded');
  node.remove();
  const text = node.textContent;
  const recent = Array.from($('log-body').children).slice(-5).map((l) => l.lastChild.textContent);
  if (!recent.includes(text)) log(TOAST_LOG_LEVEL[node.dataset.kind] || 'info', text);
}

function timeStamp(d = new Date()) {
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

function log(level, text) {
  const body = $('log-body');
  const line = el('div', 'log-line ' + level);
  line.appendChild(el('span', 'ts', timeStamp()));
  line.appendChild(document.createTextNode(String(text)));
  body.appendChild(line);
  while (body.childElementCount > LOG_LIMIT) body.firstElementChild.remove();
  body.scrollTop = body.scrollHeight;
}

function isTechnical(text) {
  const s = text === undefined || text === null ? '' : String(text);
  if (s.trim() === '') return true;
  return TECH_LOG_PATTERNS.some((re) => re.test(s));
}

// Events carry whether a line is technical; texts without that code (installer progress,
// precheck lines) are judged by the patterns above.
function logDetail(level, text, technical) {
  const hide = typeof technical === 'boolean' ? technical || String(text ?? '').trim() === '' : isTechnical(text);
  if (!hide) log(level, text);
}

// ---- pages ----

// Each page keeps its own scroll position; a page opened for the first time starts at its top.
const pageScroll = new Map();

function switchPage(id) {
  const content = $('content');
  const current = document.querySelector('.page.active');
  if (current) pageScroll.set(current.dataset.page, content.scrollTop);
  document.querySelectorAll('.nav-item').forEach((b) => b.classList.toggle('active', b.dataset.page === id));
  document.querySelectorAll('.page').forEach((p) => p.classList.toggle('active', p.dataset.page === id));
  const [title, sub] = PAGES[id] || ['', ''];
  $('page-title').textContent = title;
  $('page-sub').textContent = sub;
  content.scrollTop = pageScroll.get(id) || 0;
  if (id === 'about') refreshCacheInfo();
}

// ---- settings ----

function savedControls() {
  return Array.from(document.querySelectorAll('[data-save]'));
}

function collectConfig() {
  const cfg = { _radios: {}, _pages: {} };
  for (const c of savedControls()) {
    if (c.type === 'checkbox') cfg[c.id] = c.checked;
    else if (c.type === 'radio') { if (c.checked) cfg._radios[c.name] = c.value; }
    else cfg[c.id] = c.value;
  }
  for (const group of ['plan', 'mmode', 'meffect']) {
    const on = document.querySelector(`input[name="${group}"]:checked`);
    if (on) cfg._radios[group] = on.value;
  }
  return cfg;
}

// On for a new installation only: settings saved before these controls existed keep them
// off, so those users' videos and MP3s stay as they were.
const NEW_INSTALL_ONLY = ['s-loudness', 'm-loudness', 't-loudness'];

function applyConfig(cfg) {
  if (!cfg || typeof cfg !== 'object' || Array.isArray(cfg)) return;
  const controls = savedControls();
  if (Object.keys(cfg).length > 0) {
    for (const id of NEW_INSTALL_ONLY) if (!Object.prototype.hasOwnProperty.call(cfg, id)) $(id).checked = false;
  }
  for (const c of controls) {
    if (c.type === 'checkbox' || c.type === 'radio') continue;
    if (Object.prototype.hasOwnProperty.call(cfg, c.id) && cfg[c.id] !== null && cfg[c.id] !== undefined) {
      c.value = String(cfg[c.id]);
    }
  }
  for (const c of controls) {
    if (c.type === 'checkbox' && Object.prototype.hasOwnProperty.call(cfg, c.id)) c.checked = !!cfg[c.id];
  }
  const radios = cfg._radios && typeof cfg._radios === 'object' ? cfg._radios : {};
  const stored = Object.keys(cfg).length > 0;
  for (const group of RADIO_GROUPS) {
    const fitBefore = stored && FIT_GROUPS.includes(group) && !Object.hasOwn(radios, group);
    const want = fitBefore ? FIT_OF_OLD_SETTINGS : radios[group];
    if (typeof want !== 'string' || want === '') continue;
    for (const r of document.querySelectorAll(`input[name="${group}"]`)) {
      if (r.value === want) r.checked = true;
    }
  }
}

function scheduleSave() {
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveTimer = null;
    invoke('save_config', { cfg: collectConfig() }).catch(() => {});
  }, 800);
}

async function saveNow(silent = false) {
  clearTimeout(saveTimer);
  saveTimer = null;
  try {
    const path = await invoke('save_config', { cfg: collectConfig() });
    if (!silent) toast('设置已保存到 ' + path, 'ok');
  } catch (e) {
    if (!silent) toast('保存失败：' + errText(e), 'err');
  }
}

async function pickInto(inputId, title) {
  const input = $(inputId);
  try {
    const path = await invoke('pick_folder', { title, initial: input.value === '' ? null : input.value });
    if (typeof path === 'string' && path !== '') {
      input.value = path;
      scheduleSave();
      refreshScanHints();
    }
  } catch (e) {
    toast(errText(e), 'err', 6000);
    input.focus();
  }
}

// Each scanned folder shows a hint (where it has one) and keeps its count for the plan notes
// and the progress totals.
const SCAN_HINTS = [
  { input: 's-imageDir', hint: 's-imageHint', empty: '支持 jpg / jpeg / png / bmp / webp',
    text: (r) => '识别到 ' + r.imageCount + ' 张图片、' + r.audioCount + ' 个音频', keep: (r) => { SCANNED.imageCount = r.imageCount; } },
  { input: 's-audioDir', hint: null, keep: (r) => { SCANNED.audioCount = r.audioCount; } },
  { input: 'm-sourceDir', hint: 'm-scanHint', empty: '', text: (r) => '识别到 ' + r.subDirCount + ' 个子文件夹', keep: (r) => { SCANNED.subDirCount = r.subDirCount; } },
  { input: 't-sourceDir', hint: 't-scanHint', empty: '', text: (r) => '识别到 ' + r.audioCount + ' 个音频文件', keep: (r) => { SCANNED.transcodeCount = r.audioCount; } },
];

async function scanOne(s) {
  const path = $(s.input).value.trim();
  const hint = s.hint ? $(s.hint) : null;
  s.keep({ imageCount: null, audioCount: null, subDirCount: null });
  if (path === '') { if (hint) hint.textContent = s.empty; return; }
  try {
    const r = await invoke('scan_dir', { path });
    s.keep(r);
    if (hint) hint.textContent = s.text(r);
  } catch (e) {
    if (hint) hint.textContent = '无法读取目录：' + errText(e);
  }
}

function refreshScanHints() {
  clearTimeout(scanTimer);
  scanTimer = setTimeout(async () => {
    scanTimer = null;
    for (const s of SCAN_HINTS) await scanOne(s);
    followPlans();
  }, 320);
}

function fireEdit(node) {
  node.dispatchEvent(new Event('input', { bubbles: true }));
  node.dispatchEvent(new Event('change', { bubbles: true }));
}

function renderPresets(rowId) {
  const row = $(rowId);
  for (const p of PRESETS) {
    const chip = el('button', 'chip');
    chip.type = 'button';
    chip.appendChild(el('b', null, p.main));
    chip.appendChild(el('small', null, p.caption));
    chip.dataset.width = String(p.width);
    chip.dataset.height = String(p.height);
    chip.addEventListener('click', () => applyPreset(rowId, chip, p));
    row.appendChild(chip);
  }
}

function applyPreset(rowId, chip, p) {
  const t = PRESET_TARGETS[rowId];
  const targets = [$(t.width), $(t.height)];
  $(t.width).value = String(p.width);
  $(t.height).value = String(p.height);
  if (p.bitrate) { $(t.bitrate).value = p.bitrate; targets.push($(t.bitrate)); }
  if (t.sizeSwitch && !$(t.sizeSwitch).checked) { $(t.sizeSwitch).checked = true; targets.push($(t.sizeSwitch)); }
  for (const c of $(rowId).children) c.classList.toggle('on', c === chip);
  targets.forEach(fireEdit);
  toast('已套用「' + p.main + '」预设：' + p.width + 'x' + p.height + (p.bitrate ? '，比特率 ' + p.bitrate : ''), 'ok');
}

// A chip is highlighted exactly while the size fields hold its size and that size applies.
function syncPresetChips() {
  for (const [rowId, t] of Object.entries(PRESET_TARGETS)) {
    const applies = !t.sizeSwitch || $(t.sizeSwitch).checked;
    const w = $(t.width).value.trim();
    const h = $(t.height).value.trim();
    for (const c of $(rowId).children) c.classList.toggle('on', applies && c.dataset.width === w && c.dataset.height === h);
  }
}

const SINGLE_DEFAULTS = {
  's-width': 1920, 's-height': 1080, 's-bitrate': '6M', 's-fps': 30, 's-durMin': 3, 's-durMax': 3,
  's-zoom': 1.5, 's-targetCount': 999, 's-limitSeconds': 5, 's-videoFade': 0,
};

function resetSingle() {
  for (const [id, v] of Object.entries(SINGLE_DEFAULTS)) $(id).value = String(v);
  followPlans();
  scheduleSave();
  toast('已恢复默认生成配置', 'ok');
}

// The fit choices of one page, each with its picture from the page's sprite; "auto" chosen.
function renderFitChoices(rowId, group) {
  const SVG = 'http://www.w3.org/2000/svg';
  for (const [value, [label, line]] of Object.entries(FIT_MODES)) {
    const input = el('input');
    Object.assign(input, { type: 'radio', name: group, value, checked: value === 'auto' });
    input.dataset.save = '';
    const picture = document.createElementNS(SVG, 'svg');
    picture.setAttribute('class', 'fit-pic');
    picture.setAttribute('viewBox', '0 0 56 40');
    const use = document.createElementNS(SVG, 'use');
    use.setAttribute('href', '#fit-' + value);
    picture.appendChild(use);
    const text = el('span', 'fit-text');
    text.append(el('b', null, label), el('small', null, line));
    const card = el('label', 'fit-card');
    card.append(input, picture, text);
    $(rowId).appendChild(card);
  }
}

renderPresets('s-presets');
renderPresets('m-presets');
renderFitChoices('s-fits', 'sfit');
renderFitChoices('m-fits', 'mfit');
