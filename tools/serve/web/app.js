// The Velorix live preview: a parameter panel generated from the module's
// registered description, greyed out as the module's enabling rules say,
// and a preview that follows each edit. All state lives in the server;
// every answer of /api/set, /api/press, /api/scene and /api/preset carries
// the whole parameter list, which the panel then shows.
'use strict';

const PREVIEW = 512;   // the panel's full preview size
const FIRST = 128;     // the small preview shown at once
const INTERPOLATIONS = ['cubic knot', 'cubic bias', 'smooth knot', 'linear knot', 'linear', 'step'];

const $ = (id) => document.getElementById(id);
// previews: full-size previews shown; small: small ones shown.
const stats = { edits: 0, previews: 0, small: 0, lastEditAt: 0, shown: [], shown3d: [] };
window.velorix = { stats, lastPreview: null, lastState: null };

let state = null;          // the last /api/params answer
const built = { shader: null, alpha: null };  // param id -> row, per panel
const queue = [];          // edits waiting: {key, url, body}
let running = false;       // a cycle is under way
let dirty = false;         // the preview is older than the last change
let fullAbort = null;      // cancels the full-size render in flight
// For tests and measurements: true while an edit or a preview is under way.
window.velorix.busy = () => running || queue.length > 0;

function status(text, isError) {
  const s = $('status');
  s.textContent = text || '';
  s.className = isError ? 'error' : '';
}

async function api(method, url, body, signal) {
  const init = { method, signal, headers: {} };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  const res = await fetch(url, init);
  const type = res.headers.get('Content-Type') || '';
  if (!res.ok) {
    let message = res.status + ' ' + res.statusText;
    if (type.startsWith('application/json')) message = (await res.json()).error || message;
    const err = new Error(message);
    err.status = res.status;
    throw err;
  }
  return type.startsWith('application/json') ? res.json() : res;
}

// ---- Edits and previews: one cycle at a time. Edits that arrive while a
// cycle runs wait, and a newer value of one control replaces a waiting one,
// so nothing piles up behind a drag. A cycle sends the waiting edits, shows
// the small preview, then renders the full size; a newer edit cancels that
// full-size render (the page aborts it and the server stops it), so the
// small previews follow a drag and the full one comes as soon as it rests.
// done: called with the answer once the server took the edit.
function edit(key, url, body, done) {
  stats.edits++;
  stats.lastEditAt = performance.now();
  const waiting = queue.findIndex((e) => e.key === key);
  if (waiting >= 0) queue[waiting] = { key, url, body, done };
  else queue.push({ key, url, body, done });
  refresh();
}

function refresh() {
  dirty = true;
  if (fullAbort) fullAbort.abort();
  cycle();
}

async function cycle() {
  if (running) return;
  running = true;
  try {
    for (;;) {
      // The edits waiting now; later ones go to the next cycle.
      let sent3d = false;
      const batch = queue.splice(0);
      for (const [i, e] of batch.entries()) {
        try {
          const answer = await api('POST', e.url, e.body);
          // After the last edit, the 3D view's strip is fetched while the
          // panel shows the answer.
          if (i === batch.length - 1 && !queue.length) { update3d(stats.lastEditAt, answer); sent3d = true; }
          show(answer);
          if (e.done) e.done(answer);
          status('');
        } catch (err) {
          status(err.message, true);
          try { show(await api('GET', '/api/params')); } catch (_) { /* shown above */ }
        }
      }
      if (!dirty) break;
      dirty = false;
      const editAt = stats.lastEditAt;
      try {
        if (!sent3d) update3d(editAt, state);
        const small = await fetchImage(FIRST);
        await display(small.bytes);
        stats.small++;
        if (queue.length || dirty) continue;
        fullAbort = new AbortController();
        const full = await fetchImage(PREVIEW, fullAbort.signal);
        if (queue.length || dirty) continue;
        await display(full.bytes);
        stats.previews++;
        const shownMs = performance.now() - editAt;
        stats.shown.push({ editToShownMs: shownMs, serverMs: full.serverMs });
        if (stats.shown.length > 1000) stats.shown.shift();
        window.velorix.lastPreview = full.bytes;
        $('timing').textContent = `${PREVIEW}² preview: render ${full.serverMs.toFixed(1)} ms on the server, ` +
          `${full.totalMs.toFixed(0)} ms fetched, ${shownMs.toFixed(0)} ms from the edit` +
          (wantAlpha() ? ' (RGBA)' : '');
        await drawProfile(fullAbort.signal);
      } catch (err) {
        if (err.name !== 'AbortError' && err.status !== 409) status(err.message, true);
      } finally {
        fullAbort = null;
      }
    }
  } finally {
    running = false;
  }
}

// ---- Panel
function colourHex(c) {
  const h = (v) => {
    const n = Number(v);
    const x = Math.round(Math.min(1, Math.max(0, Number.isFinite(n) ? n : 0)) * 255);
    return x.toString(16).padStart(2, '0');
  };
  return '#' + h(c[0]) + h(c[1]) + h(c[2]);
}

function hexColour(hex) {
  return [1, 3, 5].map((i) => Math.round(parseInt(hex.substr(i, 2), 16) / 255 * 1e6) / 1e6);
}

function el(tag, attrs, children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') e.textContent = v;
    else if (k in e && typeof v !== 'string') e[k] = v;
    else e.setAttribute(k, v);
  }
  for (const c of children || []) e.append(c);
  return e;
}

function buildRow(p, target) {
  const url = '/api/set';
  const send = (value) => edit(target + ':' + p.name,
    url, { name: p.name, value, target });
  const row = el('div', { class: 'row', 'data-param-id': String(p.id), 'data-name': p.name });
  const name = el('span', { class: 'name', text: p.label, title: p.name + ' (' + p.id + ')' });
  const ctl = el('span', { class: 'ctl' });
  row.append(name, ctl);
  row.controls = [];
  row.update = () => {};
  if (p.type === 'float') {
    const num = el('input', { type: 'text', class: 'num', inputmode: 'decimal' });
    if (p.min !== undefined) {
      const range = el('input', { type: 'range', min: String(p.min), max: String(p.max),
        step: String(p.step || 'any') });
      range.addEventListener('input', () => { num.value = range.value; send(Number(range.value)); });
      ctl.append(range);
      row.controls.push(range);
    }
    num.addEventListener('change', () => send(num.value.trim()));
    ctl.append(num);
    row.controls.push(num);
    row.update = (v) => {
      if (document.activeElement !== num) num.value = String(v);
      const range = row.controls.length > 1 ? row.controls[0] : null;
      if (range && document.activeElement !== range && typeof v === 'number') range.value = String(v);
    };
  } else if (p.type === 'int32' && p.choices) {
    const sel = el('select');
    for (const c of p.choices) sel.append(el('option', { value: String(c.value), text: c.label }));
    sel.addEventListener('change', () => send(Number(sel.value)));
    ctl.append(sel);
    row.controls.push(sel);
    row.update = (v) => {
      if (![...sel.options].some((o) => o.value === String(v))) {
        sel.append(el('option', { value: String(v), text: String(v) }));
      }
      sel.value = String(v);
    };
  } else if (p.type === 'int32') {
    const num = el('input', { type: 'number', class: 'num', step: '1' });
    if (p.min !== undefined) { num.min = String(p.min); num.max = String(p.max); }
    num.addEventListener('change', () => send(num.value.trim()));
    ctl.append(num);
    row.controls.push(num);
    row.update = (v) => { if (document.activeElement !== num) num.value = String(v); };
  } else if (p.type === 'bool') {
    const box = el('input', { type: 'checkbox' });
    box.addEventListener('change', () => send(box.checked));
    ctl.append(box);
    row.controls.push(box);
    row.update = (v) => { box.checked = !!v; };
  } else if (p.type === 'colour') {
    const pick = el('input', { type: 'color' });
    const text = el('span', { class: 'value' });
    pick.addEventListener('input', () => send(hexColour(pick.value)));
    ctl.append(pick, text);
    row.controls.push(pick);
    row.update = (v) => { pick.value = colourHex(v); text.textContent = v.map(String).join(', '); };
  } else if (p.type === 'gradient') {
    buildGradient(row, ctl, send);
  } else if (p.type === 'button') {
    const b = el('button', { type: 'button', text: p.label });
    name.textContent = '';
    b.addEventListener('click', () => edit('press', '/api/press', { id: p.id }));
    ctl.append(b);
    row.controls.push(b);
  }
  return row;
}

function buildGradient(row, ctl, send) {
  row.classList.add('gradrow');
  const box = el('div', { class: 'grad' });
  const bar = el('canvas', { width: 400, height: 18 });
  const table = el('table');
  const add = el('button', { type: 'button', text: 'Add knot' });
  box.append(bar, table, add);
  ctl.append(box);
  row.controls.push(add);
  let knots = [];
  const commit = () => send(knots.map((k) => ({ ...k })));
  add.addEventListener('click', () => {
    const last = knots.length ? knots[knots.length - 1] : { pos: 0, color: [1, 1, 1] };
    knots.push({ pos: Math.min(1, Number(last.pos) + 0.05), color: [...last.color],
      bias: 0.5, brightness: 1, interpolation: 2 });
    commit();
  });
  let shown = '';
  row.update = (v) => {
    const text = JSON.stringify(v);
    if (text === shown) return;
    shown = text;
    knots = v.map((k) => ({ ...k, color: [...k.color] }));
    drawGradient(bar, knots);
    table.replaceChildren();
    knots.forEach((k, i) => {
      const pos = el('input', { type: 'number', class: 'num', step: '0.001', value: String(k.pos), title: 'position' });
      const col = el('input', { type: 'color', value: colourHex(k.color), title: 'colour' });
      const bias = el('input', { type: 'number', class: 'num', step: '0.01', value: String(k.bias), title: 'bias' });
      const bri = el('input', { type: 'number', class: 'num', step: '0.01', value: String(k.brightness), title: 'brightness' });
      const interp = el('select', { title: 'interpolation' });
      INTERPOLATIONS.forEach((label, n) => interp.append(el('option', { value: String(n), text: label })));
      interp.value = String(k.interpolation);
      const del = el('button', { type: 'button', text: '×', title: 'delete knot', disabled: knots.length <= 1 });
      pos.addEventListener('change', () => { k.pos = Number(pos.value); commit(); });
      col.addEventListener('change', () => { k.color = hexColour(col.value); commit(); });
      bias.addEventListener('change', () => { k.bias = Number(bias.value); commit(); });
      bri.addEventListener('change', () => { k.brightness = Number(bri.value); commit(); });
      interp.addEventListener('change', () => { k.interpolation = Number(interp.value); commit(); });
      del.addEventListener('click', () => { knots.splice(i, 1); commit(); });
      table.append(el('tr', {}, [pos, col, bias, bri, interp, del].map((c) => el('td', {}, [c]))));
      row.controls.push(pos, col, bias, bri, interp, del);
    });
    row.controls = row.controls.filter((c) => c === add || table.contains(c));
    if (row.enabledNow !== undefined) setEnabled(row, row.enabledNow);
  };
}

// The bar is a sketch of the knots (linear between them); the preview shows
// what the module's gradient really gives.
function drawGradient(canvas, knots) {
  const g = canvas.getContext('2d');
  const sorted = [...knots].sort((a, b) => a.pos - b.pos);
  const grad = g.createLinearGradient(0, 0, canvas.width, 0);
  for (const k of sorted) {
    if (Number.isFinite(Number(k.pos))) {
      grad.addColorStop(Math.min(1, Math.max(0, k.pos)), colourHex(k.color.map((c) => c * k.brightness)));
    }
  }
  g.fillStyle = sorted.length ? grad : '#000';
  g.fillRect(0, 0, canvas.width, canvas.height);
}

function setEnabled(row, enabled) {
  row.enabledNow = enabled;
  row.classList.toggle('disabled', !enabled);
  for (const c of row.controls) {
    if (c.title === 'delete knot' && enabled) c.disabled = row.controls.filter((x) => x.title === 'delete knot').length <= 1;
    else c.disabled = !enabled;
  }
}

function buildPanel(container, params, groups, target) {
  const rows = {};
  container.replaceChildren();
  for (const g of groups) {
    const set = el('fieldset', {}, [el('legend', { text: g.label })]);
    for (const p of params.filter((x) => x.group === g.id)) {
      rows[p.id] = buildRow(p, target);
      set.append(rows[p.id]);
    }
    if (set.children.length > 1) container.append(set);
  }
  return rows;
}

function fill(rows, params) {
  for (const p of params) {
    const row = rows[p.id];
    if (!row) continue;
    if (p.value !== null) row.update(p.value);
    setEnabled(row, p.enabled);
  }
}

function show(s) {
  state = s;
  window.velorix.lastState = s;
  if (!built.shader) {
    built.shader = buildPanel($('panel'), s.params, s.groups, 'shader');
    $('dl-size').value = s.download.size;  // --size and --depth of the serve command
    $('dl-depth').value = String(s.download.depth);
  }
  fill(built.shader, s.params);
  const copyPanel = $('copy-panel');
  copyPanel.hidden = !s.copy;
  if (s.copy) {
    if (!built.alpha) built.alpha = buildPanel(copyPanel.querySelector('.params'), s.copy, s.groups, 'alpha');
    fill(built.alpha, s.copy);
  }
  $('placement').value = s.placement;
  if (document.activeElement !== $('engine')) $('engine').value = String(s.engine);
  $('show-alpha').disabled = !s.alpha;
}

// ---- Preview
function wantAlpha() {
  return !!(state && state.alpha && $('show-alpha').checked);
}

async function fetchImage(size, signal) {
  const t0 = performance.now();
  const res = await api('GET', '/api/render?size=' + size + '&format=png&alpha=' + (wantAlpha() ? 1 : 0), undefined, signal);
  const bytes = new Uint8Array(await res.arrayBuffer());
  return { bytes, serverMs: Number(res.headers.get('X-Render-Ms')), totalMs: performance.now() - t0 };
}

let shownUrl = null;
function display(bytes) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
    const img = $('preview');
    img.onload = img.onerror = () => {
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      resolve();
    };
    img.src = url;
  });
}

async function drawProfile(signal) {
  const [prof, bands] = await Promise.all([
    api('GET', '/api/profile?n=512', undefined, signal),
    api('GET', '/api/bands', undefined, signal)]);
  const c = $('profile');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  const h = c.height - 10;
  const y = (v) => c.height - 5 - Math.min(1, Math.max(0, Number(v) || 0)) * h;
  if (bands.generated) {
    g.strokeStyle = 'rgba(170,136,0,0.35)';
    g.lineWidth = 1;
    g.beginPath();
    for (let i = 0; i < bands.listed; i++) {
      for (const edge of [bands.starts[i], bands.starts[i] + bands.widths[i]]) {
        if (edge >= 0 && edge <= 1) { g.moveTo(edge * c.width, 0); g.lineTo(edge * c.width, c.height); }
      }
    }
    g.stroke();
  }
  const lines = [['r', '#f55'], ['g', '#5d5'], ['b', '#59f']];
  if (prof.a) lines.push(['a', '#ddd']);
  for (const [key, colour] of lines) {
    g.strokeStyle = colour;
    g.beginPath();
    prof[key].forEach((v, i) => {
      const x = prof.radius[i] * c.width;
      if (i) g.lineTo(x, y(v)); else g.moveTo(x, y(v));
    });
    g.stroke();
  }
}

// The 3D view (view3d.js) takes the scene as a radial strip, small and fast.
function update3d(editAt, s) {
  const v = window.VelorixView3D;
  if (!v || !s) return;
  const inner = s.params.find((p) => p.id === 10001);  // the inner radius
  v.update({
    textureUrl: '/api/render?layout=strip&size=1024x1&samples=2&format=png&alpha=' + (s.alpha ? 1 : 0),
    innerRadius: inner ? Number(inner.value) : 0, hasAlpha: !!s.alpha,
  }).then((drawn) => {
    if (drawn) stats.shown3d.push(performance.now() - editAt);
    if (stats.shown3d.length > 1000) stats.shown3d.shift();
  });
}

// ---- Header: presets, command line, downloads
async function init() {
  const presets = await api('GET', '/api/presets');
  // No preset is named until the user picks one: the scene may come from
  // the command line's options or from edits.
  $('preset-name').append(el('option', { value: '', text: 'choose…', disabled: true, selected: true }));
  for (const p of presets) $('preset-name').append(el('option', { value: p.name, text: p.name, title: p.summary }));
  $('preset-load').addEventListener('click', () => {
    if ($('preset-name').value) edit('preset', '/api/preset', { name: $('preset-name').value });
  });
  $('preset-file').addEventListener('change', async () => {
    const file = $('preset-file').files[0];
    if (!file) return;
    if (file.size > 1 << 20) { status(file.name + ': a preset holds at most 1 MiB', true); return; }
    const text = await file.text();
    // The file's scene block (planet radius and colour) once the server took the file.
    edit('preset', '/api/preset', text, () => {
      try { if (window.VelorixView3D) window.VelorixView3D.applyScene(JSON.parse(text).scene); } catch (_) { /* taken as JSON */ }
    });
    $('preset-file').value = '';
  });
  $('copy-command').addEventListener('click', copyCommand);
  $('placement').addEventListener('change', () => edit('scene', '/api/scene', { placement: $('placement').value }));
  $('engine').addEventListener('change', () => {
    const n = Number($('engine').value);
    edit('scene', '/api/scene', { engine: Number.isInteger(n) ? n : $('engine').value });
  });
  $('show-alpha').addEventListener('change', refresh);
  $('dl-go').addEventListener('click', download);
  if (window.VelorixView3D) window.VelorixView3D.mount($('view3d'));
  show(await api('GET', '/api/params'));
  refresh();
  setInterval(followOtherTabs, 1500);
}

// Another tab's edits change the shared scene: pick them up while idle.
async function followOtherTabs() {
  if (document.hidden || window.velorix.busy() || !state) return;
  try {
    const s = await api('GET', '/api/params');
    if (s.revision !== state.revision && !window.velorix.busy()) {
      show(s);
      refresh();
    }
  } catch (_) {
    // the server may be gone; the next edit says so
  }
}

function downloadQuery() {
  const format = $('dl-format').value;
  let q = 'size=' + encodeURIComponent($('dl-size').value.trim()) + '&format=' + format +
    '&alpha=' + (wantAlpha() && format !== 'pfm' ? 1 : 0);
  if (format === 'png' && $('dl-depth').value === '16') q += '&depth=16';
  // Passed on only when not the default, as the command line spells them.
  if ($('dl-layout').value !== 'disc') q += '&layout=' + $('dl-layout').value;
  if ($('dl-samples').value.trim() !== '1') q += '&samples=' + encodeURIComponent($('dl-samples').value.trim());
  return q;
}

async function copyCommand() {
  try {
    const r = await api('GET', '/api/command?' + downloadQuery());
    $('command').value = r.command;
    try { await navigator.clipboard.writeText(r.command); status('command line copied'); }
    catch (_) { $('command').select(); status('command line below (select and copy)'); }
  } catch (err) {
    status(err.message, true);
  }
}

async function download() {
  try {
    status('rendering…');
    const res = await api('GET', '/api/render?' + downloadQuery() + '&download=1');
    const blob = await res.blob();
    const a = el('a', { href: URL.createObjectURL(blob), download: 'velorix.' + $('dl-format').value });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
    status('downloaded (' + blob.size + ' bytes, ' + res.headers.get('X-Render-Ms') + ' ms render)');
  } catch (err) {
    status(err.message, true);
  }
}

init().catch((err) => status(err.message, true));
