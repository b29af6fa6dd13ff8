'use strict';
// The title option of the two video pages: the request member, the field checks, the controls
// that only count for some sources, and what the material check is told about a titles file.

// The multi page's outputs are named after their folders: the stem is the folder's name.
const TITLE_PAGES = {
  single: { prefix: 's', order: 'titleorder', folder: '图片目录的名字', stem: true },
  multi: { prefix: 'm', order: 'mtitleorder', folder: '子文件夹的名字', stem: false },
};

// Each page's copy of the card, its controls named for the page: "titleSize" becomes
// "s-titleSize", the order radios join the page's own group.
function renderTitleCards() {
  for (const [job, { prefix: p, order, folder, stem }] of Object.entries(TITLE_PAGES)) {
    const card = document.querySelector(`.title-card[data-title-page="${job}"]`);
    card.appendChild($('title-card').content.cloneNode(true));
    for (const node of card.querySelectorAll('[id]')) node.id = p + '-' + node.id;
    for (const label of card.querySelectorAll('label[for]')) label.htmlFor = p + '-' + label.htmlFor;
    for (const radio of card.querySelectorAll('input[name="order"]')) radio.name = order;
    card.querySelector('option[value="folder"]').textContent = folder;
    if (!stem) card.querySelector('option[value="stem"]').remove();
  }
}
renderTitleCards();

function buildTitle(job) {
  const { prefix: p, order } = TITLE_PAGES[job];
  return {
    source: $(p + '-titleSource').value || 'none',
    file: readText(p + '-titleFile'),
    order: readRadio(order, 'inOrder'),
    position: $(p + '-titlePosition').value || 'bottom',
    size: readNumber(p + '-titleSize', 6) / 100,
    color: $(p + '-titleColor').value || '#ffffff',
    style: $(p + '-titleStyle').value || 'outline',
    seconds: readNumber(p + '-titleSeconds', 0),
    font: readText(p + '-titleFont'),
  };
}

// The page's own refusal before a start, as the program would refuse it.
function titleProblem(title) {
  return title.source === 'file' && title.file === '' ? '请先选择标题文件' : null;
}

function checkTitleSize(id) {
  const n = typed(id);
  if (n === '' || !Number.isFinite(n)) return { use: 6 };
  if (n < 1 || n > 20) return { refuse: '字号要在 1% 到 20% 之间' };
  return {};
}

function checkTitleSeconds(id) {
  const n = typed(id);
  if (n === '' || !Number.isFinite(n)) return { use: '0（整段显示）' };
  if (n < 0) return { refuse: '时长不能为负数' };
  if (n > 86400) return { refuse: '时长太长' };
  return n === 0 ? { note: '整段视频都显示' } : {};
}

for (const [job, { prefix: p }] of Object.entries(TITLE_PAGES)) {
  FIELD_CHECKS[job].push([p + '-titleSize', checkTitleSize], [p + '-titleSeconds', checkTitleSeconds]);
}

// Without a source nothing of the title counts; the file and its order only for a titles file.
function titleRules(job) {
  const { prefix: p, order } = TITLE_PAGES[job];
  const look = byIds(p + '-titlePosition', p + '-titleSize', p + '-titleColor', p + '-titleStyle', p + '-titleSeconds', p + '-titleFont');
  const list = () => [$(p + '-titleFile'), ...document.querySelectorAll(`input[name="${order}"]`)];
  return {
    every: [[p + '-titleFont', look, ''], [p + '-titleFile', list, '']],
    active(source) {
      const rules = [];
      if (source === 'none') rules.push([p + '-titleFont', look, '选择标题来源后生效']);
      if (source !== 'file') rules.push([p + '-titleFile', list, '仅标题来源为「标题文件」时使用']);
      return rules;
    },
  };
}

function followTitles() {
  for (const job of Object.keys(TITLE_PAGES)) {
    const rules = titleRules(job);
    applyIgnored(rules.every, rules.active($(TITLE_PAGES[job].prefix + '-titleSource').value));
  }
}

// The titles file of a page for the material check, with the number of videos its job will
// make where the page knows it; null when the page takes no titles from a file.
function precheckTitles(job) {
  const title = buildTitle(job);
  if (title.source !== 'file' || title.file === '') return null;
  const req = job === 'single' ? buildSingleRequest() : buildMultiRequest();
  const videos = expectedTotal(job, req);
  return { file: title.file, videos: Number.isFinite(videos) ? videos : null };
}
