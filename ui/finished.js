'use strict';
// Finished outputs at hand: a row that ends "完成" gets a small picture of the video and two
// actions, play (the system's default player) and show in its folder. Folder fields also take
// a folder dropped on them in the native window.

// The output folder as the job was started with it, and the row's file name inside it.
function outputPath(job, name) {
  const dir = String(jobOf(job).outputDir || '').replace(/[\\/]+$/, '');
  const sep = dir.includes('\\') && !dir.includes('/') ? '\\' : '/';
  return dir + sep + name;
}

function actionButton(cls, text, title, onClick) {
  const b = el('button', 'btn tiny ' + cls, text);
  b.type = 'button';
  b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

// A failed action says which it was and why.
async function runAction(cmd, path, failure) {
  try { await invoke(cmd, { path }); } catch (e) { toast(failure + errText(e), 'err', 6000); }
}

function showFinished(job, tr, name) {
  if (!name || !jobOf(job).outputDir) return;
  const path = outputPath(job, name);
  const detail = tr.cells[3];
  const actions = el('span', 'row-actions');
  actions.append(
    actionButton('row-play', '播放', '用默认播放器打开', () => runAction('open_file', path, '无法播放：')),
    actionButton('row-reveal', '打开所在文件夹', '在文件夹中显示', () => runAction('open_path', path, '无法打开所在文件夹：')));
  detail.replaceChildren(el('span', 'detail-text', name), actions);
  if (!/\.mp4$/i.test(name)) return;
  const img = el('img', 'thumb');
  img.alt = '';
  tr.cells[1].prepend(img);
  invoke('video_thumbnail', { path }).then((url) => { img.src = url; }).catch(() => img.remove());
}

// A folder dragged from the file manager arrives as a file URI.
function droppedFolder(ev) {
  const dt = ev.dataTransfer;
  if (!dt) return null;
  const uri = (dt.getData('text/uri-list') || '').split(/\r?\n/).find((l) => l.startsWith('file://'));
  if (!uri) return null;
  try {
    const url = new URL(uri);
    return decodeURIComponent(url.pathname);
  } catch (e) {
    return null;
  }
}

function wireFolderDrops() {
  for (const input of document.querySelectorAll('.dir-field input[type=text]')) {
    input.addEventListener('dragover', (ev) => { ev.preventDefault(); });
    input.addEventListener('drop', (ev) => {
      const path = droppedFolder(ev);
      if (path === null) return;
      ev.preventDefault();
      input.value = path;
      scheduleSave();
      refreshScanHints();
      followPlans();
    });
  }
}
