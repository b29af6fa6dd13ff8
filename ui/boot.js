'use strict';
// Start-up: wires every control, subscribes to the events, then loads environment,
// settings and the hardware report.

function on(id, event, handler) { $(id).addEventListener(event, handler); }

function wireControls() {
  document.querySelectorAll('.nav-item').forEach((b) => b.addEventListener('click', () => switchPage(b.dataset.page)));

  document.querySelectorAll('.link-btn').forEach((b) => b.addEventListener('click', async () => {
    try {
      await invoke('open_external', { url: b.dataset.url });
      log('info', '已用默认浏览器打开使用教程');
    } catch (e) {
      toast('打不开教程页面，请检查是否已安装浏览器', 'err');
    }
  }));

  document.querySelectorAll('button.pick').forEach((b) => b.addEventListener('click', () => pickInto(b.dataset.target, b.dataset.title)));

  for (const c of savedControls()) {
    c.addEventListener('change', scheduleSave);
    if (c.type === 'text') c.addEventListener('input', refreshScanHints);
  }

  on('btn-save', 'click', () => saveNow(false));
  on('btn-open-dir', 'click', async () => {
    try { await invoke('open_path', { path: ENV ? ENV.exeDir : '' }); } catch (e) { toast(errText(e), 'err'); }
  });
  on('btn-clear-log', 'click', () => $('log-body').replaceChildren());
  on('btn-open-cache', 'click', async () => {
    try {
      const c = await invoke('cache_info', {});
      await invoke('open_path', { path: c.dir });
    } catch (e) { toast(errText(e), 'err'); }
  });
  on('btn-clear-cache', 'click', async () => {
    if (!confirm('清空片段缓存？\n\n已缓存的片段会被删掉，下次运行需要重新编码（不会影响已经做好的成品）。')) return;
    try {
      const count = await invoke('clear_cache', {});
      await refreshCacheInfo();
      toast('已清空 ' + count + ' 个缓存片段', 'ok');
    } catch (e) { toast(errText(e), 'err'); }
  });
  on('btn-precheck-single', 'click', () => openPrecheck($('s-imageDir').value, '图片目录', 'single', precheckTitles('single')));
  on('btn-precheck-multi', 'click', () => openPrecheck($('m-sourceDir').value, '素材目录', 'multi', precheckTitles('multi')));
  on('btn-precheck-close', 'click', closePrecheck);
  on('precheck-mask', 'click', (ev) => { if (ev.target === $('precheck-mask')) closePrecheck(); });
  on('btn-detect', 'click', () => detectHardware(true));
  on('btn-detect-2', 'click', () => detectHardware(true));
  on('btn-hw-log', 'click', () => { $('hw-log').hidden = !$('hw-log').hidden; });
  on('hw-badge', 'click', () => switchPage('hardware'));
  on('btn-start-single', 'click', startSingle);
  on('btn-start-multi', 'click', startMulti);
  on('btn-start-transcode', 'click', startTranscode);
  for (const id of Object.keys(JOBS)) on('btn-stop-' + id, 'click', stopJob);
  on('btn-reset-single', 'click', resetSingle);
}

async function subscribe() {
  const subs = [
    ['lm://log', (p) => logDetail(p && p.level, p && p.text, p && p.technical)],
    ['lm://ffmpeg', (p) => logDetail('info', p === undefined || p === null ? '' : String(p))],
    ['lm://row', upsertRow],
    ['lm://done', onDone],
  ];
  await Promise.all(subs.map(async ([name, handler]) => {
    try { await listen(name, handler); } catch (e) { log('error', '订阅 ' + name + ' 失败：' + errText(e)); }
  }));
}

function fillOptions(id, entries) {
  $(id).replaceChildren(...list(entries).map((e) => {
    const o = el('option', null, e.label);
    o.value = e.id;
    return o;
  }));
}

async function loadEnvironment() {
  try {
    ENV = await invoke('get_env', {});
    $('ver').textContent = 'v' + ENV.version;
    if (nonEmpty(ENV.title)) document.title = ENV.title;
    fillOptions('s-effect', ENV.effects);
    fillOptions('s-transition', ENV.transitions);
    fillOptions('m-transition', ENV.transitions);
    renderAboutRows();
    if (!ENV.ffmpegOk || !ENV.ffprobeOk) {
      log('error', COMPONENT_FAIL_MSG);
      toast('未找到必需组件，正在自动下载安装…', 'warn', 6000);
      ensureComponents();
    }
    applyConfig(await invoke('load_config', {}));
    followPlans();
    refreshScanHints();
  } catch (e) {
    log('error', '初始化失败：' + errText(e));
  }
}

async function loadHardware() {
  let report = null;
  try { report = await invoke('current_hardware', {}); } catch (e) { report = null; }
  if (report) {
    renderHardware(report);
    logGpuStatus(report);
  } else {
    detectHardware(false);
  }
}

async function boot() {
  wireControls();
  wireFieldChecks();
  wireFolderDrops();
  await subscribe();
  await loadEnvironment();
  await loadHardware();
  switchPage('single');
  log('info', 'Lumerra 已启动');
}

async function init() {
  try {
    await boot();
  } catch (e) {
    const text = '界面初始化失败：' + errText(e);
    log('error', text);
    toast(text, 'err', 10000);
  }
}

document.addEventListener('contextmenu', (ev) => ev.preventDefault());
if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
