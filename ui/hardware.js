'use strict';
// The hardware report, the component installation, and the about and cache rows.

function kvRow(key, value, pill) {
  const row = el('div', 'kv-row');
  row.append(el('span', 'k', key), el('span', 'v', value));
  if (pill) row.appendChild(el('span', 'pill' + (pill.cls ? ' ' + pill.cls : ''), pill.text));
  return row;
}

function fillKv(id, rows) {
  $(id).replaceChildren(...rows);
}

const nonEmpty = (v) => typeof v === 'string' && v !== '';
const list = (v) => (Array.isArray(v) ? v : []);

function renderHardware(report) {
  HW = report;
  const enc = (report && report.encoder) || {};
  const gpu = enc.kind === 'gpu';
  const opts = list(enc.opts);
  const badge = $('hw-badge');
  badge.classList.remove('loading');
  badge.classList.toggle('cpu', !gpu);
  $('hw-text').textContent = gpu ? String(enc.label) : '未检测到可用硬件编码器，使用 CPU 编码';
  badge.title = (enc.name || '') + ' ' + opts.join(' ');

  const gpus = list(report && report.gpus);
  const gpuRows = [];
  for (const g of gpus) {
    gpuRows.push(kvRow('显卡', g.name, { text: g.vendorLabel, cls: g.vendor === 'unknown' ? 'neutral' : '' }));
    if (nonEmpty(g.driver)) gpuRows.push(kvRow('驱动版本', g.driver));
  }
  if (gpuRows.length === 0) {
    gpuRows.push(el('div', 'kv-empty', '没有找到独立显卡，这很常见（例如虚拟机或只有集成显卡）；已直接试过常见的硬件编码器，用 CPU 制作一样可以'));
  }
  fillKv('hw-gpus', gpuRows);

  const encRows = [
    kvRow('编码器', nonEmpty(enc.name) ? enc.name : '-', gpu ? { text: 'GPU 加速' } : { text: 'CPU 回退', cls: 'cpu' }),
    kvRow('说明', nonEmpty(enc.label) ? enc.label : '-'),
    kvRow('编码参数', opts.length ? opts.join(' ') : '（默认）'),
    kvRow('ffmpeg', nonEmpty(report && report.ffmpeg) ? report.ffmpeg : '-'),
    kvRow('ffprobe', nonEmpty(report && report.ffprobe) ? report.ffprobe : '-'),
  ];
  const failed = list(report && report.candidates);
  if (failed.length) encRows.push(kvRow('失败候选', failed.join('、')));
  fillKv('hw-encoder', encRows);

  const logs = list(report && report.logs);
  $('hw-log').textContent = logs.length ? logs.join('\n') : '（无）';
}

function logGpuStatus(report) {
  if (report && report.encoder && report.encoder.kind === 'gpu') log('ok', '你的电脑支持 GPU 加速，视频制作速度会更快。');
  else log('warn', '你的电脑未检测到 GPU 加速，将使用 CPU 制作（速度会慢一些，功能不受影响）。');
}

async function detectHardware(withToast) {
  const badge = $('hw-badge');
  badge.classList.add('loading');
  badge.classList.remove('cpu');
  $('hw-text').textContent = '正在检测显卡…';
  log('info', '正在检测你的电脑是否支持 GPU 加速…');
  try {
    const report = await invoke('detect_hardware', {});
    renderHardware(report);
    logGpuStatus(report);
    if (withToast) {
      if (report && report.encoder && report.encoder.kind === 'gpu') toast('你的电脑支持 GPU 加速', 'ok');
      else toast('未检测到 GPU 加速，将使用 CPU', 'warn');
    }
  } catch (e) {
    badge.classList.remove('loading');
    $('hw-text').textContent = '检测失败';
    logDetail('error', '硬件检测失败：' + errText(e));
    log('warn', '显卡检测未完成，将直接使用 CPU 制作。');
    if (withToast) toast('显卡检测未完成，将使用 CPU 制作', 'warn');
  }
}

// The installer's own error text names download details; the user only ever sees one sentence.
async function ensureComponents() {
  if (componentsInstalling) return;
  componentsInstalling = true;
  log('info', '正在准备必需组件，请稍候…');
  let ok = false;
  try {
    await invoke('install_ffmpeg', {});
    ENV = await invoke('get_env', {});
    renderAboutRows();
    ok = !!(ENV.ffmpegOk && ENV.ffprobeOk);
  } catch (e) {
    ok = false;
  } finally {
    componentsInstalling = false;
  }
  if (ok) {
    log('ok', '必需组件已安装完成，可以开始制作了。');
    toast('必需组件已安装完成', 'ok');
  } else {
    log('error', COMPONENT_FAIL_MSG);
    toast(COMPONENT_FAIL_MSG, 'err', 9000);
  }
}

function labels(entries) {
  return list(entries).map((e) => e.label);
}

function renderAboutRows() {
  if (!ENV) return;
  const missing = (ok) => (ok ? '' : '（未找到）');
  fillKv('about-kv', [
    kvRow('软件版本', 'Lumerra v' + ENV.version),
    kvRow('程序目录', ENV.exeDir),
    kvRow('数据目录', ENV.dataDir),
    kvRow('配置文件', ENV.configPath),
    kvRow('ffmpeg', String(ENV.ffmpeg ?? '') + missing(ENV.ffmpegOk)),
    kvRow('ffprobe', String(ENV.ffprobe ?? '') + missing(ENV.ffprobeOk)),
    kvRow('图片格式', list(ENV.imageExts).join(' / ')),
    kvRow('音频格式', list(ENV.audioExts).join(' / ')),
    kvRow('内置效果', labels(ENV.effects).join('、')),
    kvRow('片段转场', labels(list(ENV.transitions).filter((t) => t.id !== '' && t.id !== 'random')).join('、')),
  ]);
  $('about-temp').textContent = nonEmpty(ENV.tempDir) ? ENV.tempDir : ENV.dataDir + '/temp';
}

function formatBytes(bytes) {
  let v = Number(bytes);
  if (!Number.isFinite(v) || v <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; u += 1; }
  return (u === 0 ? v.toFixed(0) : v.toFixed(1)) + ' ' + units[u];
}

async function refreshCacheInfo() {
  try {
    const c = await invoke('cache_info', {});
    fillKv('cache-kv', [
      kvRow('缓存目录', c.dir),
      kvRow('已缓存片段', c.files + ' 个'),
      kvRow('占用空间', formatBytes(c.bytes)),
    ]);
  } catch (e) {
    fillKv('cache-kv', [kvRow('状态', '读取失败：' + errText(e))]);
  }
}
