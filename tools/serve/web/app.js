// The Velorix live preview: a parameter panel generated from the module's
// registered description, greyed out as the module's enabling rules say,
// and a preview that follows each edit. All state lives in the server;
// every answer of /api/set, /api/press, /api/scene and /api/preset carries
// the whole parameter list, which the panel then shows.
'use strict';

const PREVIEW = 512;   // the panel's full preview size
const FIRST = 128;     // the small preview shown at once
const THUMB = 96;      // a variation's thumbnail
const VARIATIONS = 6;
const LONG_COMMAND = 8000;  // longer command lines go through a preset file
const POLL_MS = 1000;       // the connection check; a stop is seen within 3 s
const INTERPOLATIONS = ['cubic knot', 'cubic bias', 'smooth knot', 'linear knot', 'linear', 'step'];
// The slider spans the range that is useful to drag through; the text field
// beside it takes the description's whole range. Log sliders for values
// whose useful steps grow with the value.
const SLIDERS = {
  RINGS_INNER_RADIUS: { min: 0, max: 1 },
  RINGS_THRESHOLD_LOW: { min: 0, max: 1 },
  RINGS_THRESHOLD_HIGH: { min: 0, max: 1 },
  RINGS_BAND_WIDTH: { min: 0.1, max: 2000, log: true },
  RINGS_CONTRAST: { min: -1, max: 3 },
  RINGS_SATURATION: { min: -1, max: 3 },
  RINGS_GAMMA: { min: 0, max: 4 },
  RINGS_NOISE_OFFSET: { min: -10, max: 10 },
};
const LOG_STEPS = 1000;

const $ = (id) => document.getElementById(id);
// previews: full-size previews shown; small: small ones shown; shown: per
// full preview, the times from its edit to the small and the full image.
const stats = { edits: 0, previews: 0, small: 0, lastEditAt: 0, shown: [], showMs: [], shown3d: [] };
window.velorix = { stats, lastPreview: null, lastState: null, online: true };

let state = null;          // the last /api/params answer
const built = { shader: null, alpha: null };  // param id -> row, per panel
const queue = [];          // edits waiting: {key, url, body, origin}
let running = false;       // a cycle is under way
let dirty = false;         // the preview is older than the last change
let fullAbort = null;      // cancels the full-size render in flight
let thumbsAbort = null;    // cancels the variations being fetched
let online = true;
let presetName = 'velorix';  // names the downloads
// For tests and measurements: true while an edit or a preview is under way.
window.velorix.busy = () => running || queue.length > 0;
// For measurements: re-shows an answer (declared below).
window.velorix.show = (s, force) => show(s, force);

function status(text, isError) {
  const s = $('status');
  s.textContent = text || '';
  s.className = isError ? 'error' : '';
}

// The answer's JSON, or the response itself for other types (and when raw).
async function api(method, url, body, signal, raw) {
  const init = { method, signal, headers: {} };
  if (body !== undefined) {
    init.body = typeof body === 'string' ? body : JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  let res;
  try {
    res = await fetch(url, init);
  } catch (err) {
    if (err.name !== 'AbortError') {
      err.offline = true;
      goneOffline();
    }
    throw err;
  }
  const type = res.headers.get('Content-Type') || '';
  if (!res.ok) {
    let message = res.status + ' ' + res.statusText;
    if (type.startsWith('application/json')) message = (await res.json()).error || message;
    const err = new Error(message);
    err.status = res.status;
    throw err;
  }
  return type.startsWith('application/json') && !raw ? res.json() : res;
}

// ---- The connection: a stopped server shows a banner and disables the
// controls; the page takes the scene up again when it is back.
const CONTROL_SETS = ['header-controls', 'panels', 'view-controls'];

function goneOffline() {
  if (!online) return;
  online = window.velorix.online = false;
  if (fullAbort) fullAbort.abort();
  if (thumbsAbort) thumbsAbort.abort();
  const banner = $('banner');
  banner.replaceChildren('The server has stopped. Start it again with ',
    el('code', { text: 'velorix-render serve --port ' + (location.port || '80') }),
    ' (or ', el('code', { text: './velorix serve' }), ' on that port); this page reconnects by itself.');
  banner.hidden = false;
  for (const id of CONTROL_SETS) $(id).disabled = true;
  status('server stopped', true);
}

async function backOnline() {
  const s = await api('GET', '/api/params');
  online = window.velorix.online = true;
  $('banner').hidden = true;
  for (const id of CONTROL_SETS) $(id).disabled = false;
  show(s, true);
  status('reconnected');
  refresh();
}

async function watchConnection() {
  if (online && (document.hidden || window.velorix.busy())) return;
  try {
    const r = await fetch('/api/status', { signal: AbortSignal.timeout(POLL_MS * 1.5) });
    if (!r.ok) throw new Error(String(r.status));
    const st = await r.json();
    if (!online) {
      await backOnline();
    } else if (state && st.revision !== state.revision && !window.velorix.busy()) {
      // another tab's edits changed the shared scene
      const s = await api('GET', '/api/params');
      if (!window.velorix.busy()) {
        show(s);
        refresh();
      }
    }
  } catch (_) {
    goneOffline();
  }
}

// ---- Edits and previews: one cycle at a time. Edits that arrive while a
// cycle runs wait, and a newer value of one control replaces a waiting one,
// so nothing piles up behind a drag. A cycle sends the waiting edits, shows
// the small preview, then renders the full size; a newer edit cancels that
// full-size render (the page aborts it and the server stops it), so the
// small previews follow a drag and the full one comes as soon as it rests.
// origin: the row whose control made the edit, for its messages.
function edit(key, url, body, origin) {
  if (!online) return;
  stats.edits++;
  stats.lastEditAt = performance.now();
  const waiting = queue.findIndex((e) => e.key === key);
  if (waiting >= 0) queue[waiting] = { key, url, body, origin };
  else queue.push({ key, url, body, origin });
  refresh();
}

function refresh() {
  dirty = true;
  if (fullAbort) fullAbort.abort();
  if (thumbsAbort) thumbsAbort.abort();
  cycle();
}

function rowError(origin, message) {
  const err = origin && origin.querySelector(':scope > .err');
  if (err) err.textContent = message || '';
}

async function cycle() {
  if (running) return;
  running = true;
  try {
    for (;;) {
      // The edits waiting now; later ones go to the next cycle. Each one
      // sent makes the preview old, also one that came in after the last
      // preview had started.
      for (const e of queue.splice(0)) {
        dirty = true;
        try {
          show(await api('POST', e.url, e.body));
          rowError(e.origin, '');
          status('');
        } catch (err) {
          const message = err.offline ? 'not sent: the server has stopped' : err.message;
          status(message, true);
          rowError(e.origin, message);
          // The controls go back to the server's values.
          let s = state;
          if (!err.offline) {
            try { s = await api('GET', '/api/params'); } catch (_) { /* the banner says so */ }
          }
          if (s) show(s, true);
        }
      }
      if (!dirty || !online) break;
      dirty = false;
      const editAt = stats.lastEditAt;
      // Milliseconds from the edit to each step, for the measurements.
      const phases = { answered: performance.now() - editAt };
      try {
        // The 3D view's strip and the full size render beside the small
        // preview (the server renders two at a time), so that the full one
        // does not wait for the small one to come and show. Both are asked
        // for as downloads, which no newer preview request cancels (see
        // updateView3D); an edit cancels them, and so does the page.
        updateView3D();
        const smallImage = fetchImage(FIRST);
        fullAbort = new AbortController();
        const fullImage = fetchImage(PREVIEW, fullAbort.signal, true);
        fullImage.catch(() => {});  // awaited below, unless the small one fails
        const small = await smallImage;
        phases.firstFetched = performance.now() - editAt;
        await display(small.bytes);
        const smallMs = performance.now() - editAt;
        stats.small++;
        if (queue.length || dirty) continue;
        const full = await fullImage;
        phases.fullFetched = performance.now() - editAt;
        if (queue.length || dirty) continue;
        await display(full.bytes);
        stats.previews++;
        const shownMs = performance.now() - editAt;
        stats.shown.push({ editToShownMs: shownMs, editToFirstMs: smallMs, serverMs: full.serverMs,
          firstServerMs: small.serverMs, phases });
        if (stats.shown.length > 1000) stats.shown.shift();
        window.velorix.lastPreview = full.bytes;
        $('timing').textContent = `${PREVIEW}² preview: render ${full.serverMs.toFixed(1)} ms on the server, ` +
          `${full.totalMs.toFixed(0)} ms fetched, ${shownMs.toFixed(0)} ms from the edit` +
          (wantAlpha() ? ' (RGBA)' : '');
        await drawProfile(fullAbort.signal);
        fullAbort = null;
        if (!queue.length && !dirty) await showVariations();
      } catch (err) {
        if (err.name !== 'AbortError' && err.status !== 409 && !err.offline) status(err.message, true);
      } finally {
        if (fullAbort) fullAbort.abort();  // no longer wanted, if still on its way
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

let uid = 0;
const nextId = (stem) => stem + '-' + (++uid);

// A number as typed: refused when empty, otherwise passed on as written
// (the server reads "nan", "inf" and reports what it cannot read).
function typedNumber(input) {
  const text = input.value.trim();
  return text === '' ? null : text;
}

// The slider's position for a value and back, linear or logarithmic.
function sliderScale(p) {
  const s = SLIDERS[p.name] || { min: p.min, max: p.max };
  if (!s.log) {
    return { min: s.min, max: s.max, step: p.step || 'any',
      toValue: (x) => Number(x), toPos: (v) => v };
  }
  const lo = Math.log10(s.min);
  const hi = Math.log10(s.max);
  return {
    min: 0, max: LOG_STEPS, step: 1,
    // three significant digits: enough for a drag, short on the command line
    toValue: (x) => Number((10 ** (lo + (hi - lo) * Number(x) / LOG_STEPS)).toPrecision(3)),
    toPos: (v) => (v > 0 ? (Math.log10(v) - lo) / (hi - lo) * LOG_STEPS : 0),
  };
}

function buildRow(p, target) {
  const send = (value) => edit(target + ':' + p.name, '/api/set', { name: p.name, value, target }, row);
  const refuse = (message) => {
    rowError(row, message);
    status(p.label + ': ' + message, true);
    row.update(row.value, true);
  };
  const row = el('div', { class: 'row', 'data-param-id': String(p.id), 'data-name': p.name });
  const fieldId = nextId('p' + p.id + target);
  const prefix = target === 'alpha' ? 'Alpha copy: ' : '';
  const name = el('label', { class: 'name', text: p.label, title: p.name + ' (' + p.id + ')', for: fieldId });
  const ctl = el('span', { class: 'ctl' });
  row.append(name, ctl, el('span', { class: 'err', 'aria-live': 'polite' }));
  row.controls = [];
  row.value = undefined;
  row.update = () => {};
  const remember = (v, force) => {
    if (!force && row.value === v) return false;
    row.value = v;
    return true;
  };
  if (p.type === 'float') {
    const num = el('input', { type: 'text', class: 'num', inputmode: 'decimal', id: fieldId,
      'aria-label': prefix + p.label });
    let range = null;
    let scale = null;
    if (p.min !== undefined) {
      scale = sliderScale(p);
      range = el('input', { type: 'range', min: String(scale.min), max: String(scale.max),
        step: String(scale.step), 'aria-label': prefix + p.label + ' slider' });
      range.addEventListener('input', () => {
        const v = scale.toValue(range.value);
        num.value = String(v);
        send(v);
      });
      ctl.append(range);
      row.controls.push(range);
    }
    num.addEventListener('change', () => {
      const v = typedNumber(num);
      if (v === null) refuse('enter a number; the field is back to ' + String(row.value));
      else send(v);
    });
    ctl.append(num);
    row.controls.push(num);
    row.update = (v, force) => {
      if (!remember(v, force)) return;
      if (force || document.activeElement !== num) num.value = String(v);
      if (range && (force || document.activeElement !== range) && typeof v === 'number') {
        range.value = String(scale.toPos(v));
      }
    };
  } else if (p.type === 'int32' && p.choices) {
    const sel = el('select', { id: fieldId, 'aria-label': prefix + p.label });
    for (const c of p.choices) sel.append(el('option', { value: String(c.value), text: c.label }));
    sel.addEventListener('change', () => send(Number(sel.value)));
    ctl.append(sel);
    row.controls.push(sel);
    row.update = (v, force) => {
      if (!remember(v, force)) return;
      if (![...sel.options].some((o) => o.value === String(v))) {
        sel.append(el('option', { value: String(v), text: String(v) }));
      }
      sel.value = String(v);
    };
  } else if (p.type === 'int32') {
    const num = el('input', { type: 'text', class: 'num', inputmode: 'numeric', id: fieldId,
      'aria-label': prefix + p.label });
    num.addEventListener('change', () => {
      const v = typedNumber(num);
      if (v === null) refuse('enter a whole number; the field is back to ' + String(row.value));
      else send(/^[-+]?\d+$/.test(v) ? Number(v) : v);
    });
    ctl.append(num);
    if (p.min !== undefined) ctl.append(el('span', { class: 'hint', text: p.min + ' to ' + p.max }));
    row.controls.push(num);
    row.update = (v, force) => {
      if (!remember(v, force)) return;
      if (force || document.activeElement !== num) num.value = String(v);
    };
  } else if (p.type === 'bool') {
    const box = el('input', { type: 'checkbox', id: fieldId });
    box.addEventListener('change', () => send(box.checked));
    ctl.append(box);
    row.controls.push(box);
    row.update = (v, force) => { if (remember(v, force)) box.checked = !!v; };
  } else if (p.type === 'colour') {
    const pick = el('input', { type: 'color', id: fieldId });
    const text = el('span', { class: 'value' });
    pick.addEventListener('input', () => send(hexColour(pick.value)));
    ctl.append(pick, text);
    row.controls.push(pick);
    row.update = (v, force) => {
      const key = JSON.stringify(v);
      if (!remember(key, force)) return;
      pick.value = colourHex(v);
      text.textContent = v.map(String).join(', ');
    };
  } else if (p.type === 'gradient') {
    name.remove();
    buildGradient(row, ctl, send, prefix + p.label);
  } else if (p.type === 'button') {
    const b = el('button', { type: 'button', text: p.label, id: fieldId });
    name.textContent = '';
    name.removeAttribute('for');
    b.addEventListener('click', () => edit('press', '/api/press', { id: p.id }, row));
    ctl.append(b);
    row.controls.push(b);
  }
  return row;
}

// ---- The gradient: a bar with a handle under each knot, and one row of
// fields for the selected knot. The bar is one tab stop: the arrow keys
// move the selected knot (with Shift in larger steps), Page Up/Down and
// Home/End choose another, Delete removes it, Insert adds one.
const BAR_TOP = 28;   // the colour strip; below it, the handles

function gradientAt(knots, pos) {
  const sorted = knots.filter((k) => Number.isFinite(Number(k.pos))).sort((a, b) => a.pos - b.pos);
  if (!sorted.length) return { color: [0, 0, 0], brightness: 1, interpolation: 2 };
  let i = sorted.findIndex((k) => k.pos > pos);
  if (i < 0) i = sorted.length;
  const a = sorted[Math.max(0, i - 1)];
  const b = sorted[Math.min(sorted.length - 1, i)];
  const t = b.pos > a.pos ? Math.min(1, Math.max(0, (pos - a.pos) / (b.pos - a.pos))) : 0;
  const mix = (x, y) => Math.round((x + (y - x) * t) * 1e6) / 1e6;
  return { color: a.color.map((c, n) => mix(c, b.color[n])), brightness: mix(a.brightness, b.brightness),
    interpolation: a.interpolation };
}

function buildGradient(row, ctl, send, label) {
  row.classList.add('gradrow');
  const box = el('div', { class: 'grad', role: 'group', 'aria-label': label });
  const bar = el('div', { class: 'gbar', tabindex: '0', role: 'slider', 'aria-label': label + ' knots',
    'aria-valuemin': '0', 'aria-valuemax': '1',
    title: 'Click the colour strip to add a knot; drag a handle to move it; arrow keys move the selected knot, ' +
      'Page Up/Down choose another, Delete removes it' });
  const canvas = el('canvas', { width: 400, height: 44 });
  bar.append(canvas);
  const heading = el('strong');
  const which = el('input', { type: 'number', min: '1', step: '1', class: 'num', 'aria-label': label + ': selected knot number' });
  const prev = el('button', { type: 'button', text: '◀', 'aria-label': 'Previous knot', title: 'previous knot' });
  const next = el('button', { type: 'button', text: '▶', 'aria-label': 'Next knot', title: 'next knot' });
  const add = el('button', { type: 'button', text: 'Add knot' });
  const del = el('button', { type: 'button', text: 'Delete knot' });
  const pos = el('input', { type: 'text', class: 'num', inputmode: 'decimal' });
  const col = el('input', { type: 'color' });
  const bias = el('input', { type: 'text', class: 'num', inputmode: 'decimal' });
  const bri = el('input', { type: 'text', class: 'num', inputmode: 'decimal' });
  const interp = el('select');
  INTERPOLATIONS.forEach((text, n) => interp.append(el('option', { value: String(n), text })));
  const field = (text, input) => el('label', {}, [el('span', { text }), input]);
  const knotRow = el('div', { class: 'gknot' }, [
    el('div', { class: 'gtitle' }, [heading, el('span', { text: 'knot' }), which, prev, next, add, del]),
    field('Position', pos), field('Colour', col), field('Bias', bias), field('Brightness', bri),
    field('Interpolation', interp)]);
  box.append(bar, knotRow);
  ctl.append(box);
  row.controls.push(which, prev, next, add, del, pos, col, bias, bri, interp);

  let knots = [];
  let sel = 0;
  let dragging = false;
  const commit = () => send(knots.map((k) => ({ ...k, color: [...k.color] })));
  // Knot indices in the order of their positions.
  const order = () => knots.map((k, i) => i).sort((a, b) => knots[a].pos - knots[b].pos || a - b);

  function draw() {
    const w = Math.max(1, Math.round(bar.clientWidth * devicePixelRatio)) || 400;
    const h = Math.max(1, Math.round(bar.clientHeight * devicePixelRatio)) || 44;
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    const g = canvas.getContext('2d');
    const top = BAR_TOP * devicePixelRatio;
    g.clearRect(0, 0, w, h);
    const grad = g.createLinearGradient(0, 0, w, 0);
    let stops = 0;
    for (const i of order()) {
      const k = knots[i];
      if (Number.isFinite(Number(k.pos))) {
        grad.addColorStop(Math.min(1, Math.max(0, k.pos)), colourHex(k.color.map((c) => c * k.brightness)));
        stops++;
      }
    }
    g.fillStyle = stops ? grad : '#000';
    g.fillRect(0, 0, w, top);
    g.fillStyle = '#101114';
    g.fillRect(0, top, w, h - top);
    const handle = (i, selected) => {
      const x = Math.min(1, Math.max(0, knots[i].pos)) * w;
      g.beginPath();
      g.moveTo(x, top);
      g.lineTo(x - 5 * devicePixelRatio, h - 1);
      g.lineTo(x + 5 * devicePixelRatio, h - 1);
      g.closePath();
      g.fillStyle = colourHex(knots[i].color);
      g.fill();
      g.lineWidth = (selected ? 2 : 1) * devicePixelRatio;
      g.strokeStyle = selected ? '#ffd27a' : '#bbb';
      g.stroke();
      if (selected) g.fillRect(x - 0.5 * devicePixelRatio, 0, devicePixelRatio, top);
    };
    knots.forEach((k, i) => { if (i !== sel) handle(i, false); });
    if (knots[sel]) handle(sel, true);
  }

  function showKnot() {
    const k = knots[sel];
    const n = knots.length;
    const name = `Knot ${sel + 1} of ${n}`;
    heading.textContent = n ? name : 'No knots';
    which.max = String(n);
    if (document.activeElement !== which) which.value = String(sel + 1);
    del.disabled = row.enabledNow === false || n <= 1;
    bar.setAttribute('aria-valuenow', k ? String(k.pos) : '0');
    bar.setAttribute('aria-valuetext', k ? `${name} at ${k.pos}` : 'no knots');
    if (!k) return;
    pos.value = String(k.pos);
    col.value = colourHex(k.color);
    bias.value = String(k.bias);
    bri.value = String(k.brightness);
    interp.value = String(k.interpolation);
    for (const [input, what] of [[pos, 'position'], [col, 'colour'], [bias, 'bias'], [bri, 'brightness'],
      [interp, 'interpolation']]) {
      input.setAttribute('aria-label', `${label}, knot ${sel + 1}: ${what}`);
    }
  }

  function choose(i) {
    if (!knots.length) return;
    sel = Math.min(knots.length - 1, Math.max(0, i));
    showKnot();
    draw();
  }

  // A field of the selected knot: a number, never 0 for an empty field.
  function numberField(input, key, what) {
    input.addEventListener('change', () => {
      const k = knots[sel];
      const text = input.value.trim();
      const v = Number(text);
      if (!k) return;
      if (text === '' || !Number.isFinite(v)) {
        rowError(row, `knot ${sel + 1} ${what}: '${text}' is not a number; kept ${k[key]}`);
        status(`${label}, knot ${sel + 1} ${what}: enter a number`, true);
        input.value = String(k[key]);
        return;
      }
      rowError(row, '');
      k[key] = v;
      draw();
      commit();
    });
  }
  numberField(pos, 'pos', 'position');
  numberField(bias, 'bias', 'bias');
  numberField(bri, 'brightness', 'brightness');
  col.addEventListener('change', () => { if (knots[sel]) { knots[sel].color = hexColour(col.value); draw(); commit(); } });
  interp.addEventListener('change', () => { if (knots[sel]) { knots[sel].interpolation = Number(interp.value); commit(); } });
  which.addEventListener('change', () => {
    const n = Number(which.value);
    if (!Number.isInteger(n) || n < 1 || n > knots.length) which.value = String(sel + 1);
    else choose(n - 1);
  });
  const step = (d) => { const o = order(); choose(o[(o.indexOf(sel) + d + o.length) % o.length]); };
  prev.addEventListener('click', () => step(-1));
  next.addEventListener('click', () => step(1));

  // A new knot at pos with the colour the gradient has there, selected.
  function addAt(p) {
    const at = gradientAt(knots, p);
    const k = { pos: Math.round(p * 1e4) / 1e4, color: at.color, bias: 0.5, brightness: at.brightness,
      interpolation: at.interpolation };
    const o = order();
    const after = o.findIndex((i) => knots[i].pos > k.pos);
    const index = after < 0 ? knots.length : o[after];
    knots.splice(index, 0, k);
    sel = index;
    showKnot();
    draw();
    commit();
  }
  // The button's knot goes halfway to the selected knot's right-hand
  // neighbour (or its left one at the end), where it can be seen.
  add.addEventListener('click', () => {
    if (!knots.length) { addAt(0.5); return; }
    const o = order();
    const at = o.indexOf(sel);
    const here = knots[sel].pos;
    const other = at + 1 < o.length ? knots[o[at + 1]].pos : at > 0 ? knots[o[at - 1]].pos : Math.min(1, here + 0.1);
    addAt(other === here ? Math.min(1, here + 0.05) : (here + other) / 2);
  });
  const remove = () => {
    if (knots.length <= 1) return;
    knots.splice(sel, 1);
    sel = Math.min(sel, knots.length - 1);
    showKnot();
    draw();
    commit();
  };
  del.addEventListener('click', remove);

  const posAt = (ev) => {
    const r = bar.getBoundingClientRect();
    return Math.min(1, Math.max(0, (ev.clientX - r.left) / Math.max(1, r.width)));
  };
  const moveTo = (p) => {
    const k = knots[sel];
    if (!k) return;
    k.pos = Math.round(Math.min(1, Math.max(0, p)) * 1e4) / 1e4;
    showKnot();
    draw();
    commit();
  };
  bar.addEventListener('pointerdown', (ev) => {
    if (row.enabledNow === false || !online) return;
    const r = bar.getBoundingClientRect();
    const p = posAt(ev);
    if (ev.clientY - r.top < BAR_TOP) { addAt(p); return; }
    // the nearest handle, in the handle strip
    let best = -1;
    let bestDist = Infinity;
    knots.forEach((k, i) => {
      const d = Math.abs(k.pos * r.width - (ev.clientX - r.left));
      if (d < bestDist || (d === bestDist && i === sel)) { best = i; bestDist = d; }
    });
    if (best < 0) return;
    choose(best);
    dragging = true;
    bar.setPointerCapture(ev.pointerId);
    ev.preventDefault();
    bar.focus();
  });
  bar.addEventListener('pointermove', (ev) => { if (dragging) moveTo(posAt(ev)); });
  const endDrag = () => { dragging = false; };
  bar.addEventListener('pointerup', endDrag);
  bar.addEventListener('pointercancel', endDrag);
  bar.addEventListener('keydown', (ev) => {
    if (row.enabledNow === false || !online || !knots.length) return;
    const big = ev.shiftKey ? 0.01 : 0.001;
    const keys = {
      ArrowLeft: () => moveTo(knots[sel].pos - big),
      ArrowDown: () => moveTo(knots[sel].pos - big),
      ArrowRight: () => moveTo(knots[sel].pos + big),
      ArrowUp: () => moveTo(knots[sel].pos + big),
      PageUp: () => step(-1),
      PageDown: () => step(1),
      Home: () => choose(order()[0]),
      End: () => choose(order().at(-1)),
      Delete: remove,
      Backspace: remove,
      Insert: () => add.click(),
    };
    if (keys[ev.key]) {
      ev.preventDefault();
      keys[ev.key]();
    }
  });
  new ResizeObserver(() => draw()).observe(bar);

  row.update = (v, force) => {
    const text = JSON.stringify(v);
    if (!force && (text === row.value || dragging)) return;
    row.value = text;
    knots = v.map((k) => ({ ...k, color: [...k.color] }));
    sel = Math.min(sel, Math.max(0, knots.length - 1));
    showKnot();
    draw();
  };
  row.select = choose;
}

function setEnabled(row, enabled) {
  if (row.enabledNow === enabled) return;
  row.enabledNow = enabled;
  row.classList.toggle('disabled', !enabled);
  for (const c of row.controls) c.disabled = !enabled;
  const bar = row.querySelector('.gbar');
  if (bar) {
    bar.setAttribute('aria-disabled', String(!enabled));
    bar.tabIndex = enabled ? 0 : -1;
    // at least one knot stays
    const del = row.controls[4];
    del.disabled = !enabled || JSON.parse(row.value || '[]').length <= 1;
  }
}

function buildPanel(container, params, groups, target) {
  const rows = {};
  container.replaceChildren();
  for (const g of groups) {
    const set = el('details', { class: 'group', open: true }, [el('summary', { text: g.label })]);
    for (const p of params.filter((x) => x.group === g.id)) {
      rows[p.id] = buildRow(p, target);
      set.append(rows[p.id]);
    }
    if (set.children.length > 1) container.append(set);
  }
  return rows;
}

function fill(rows, params, force) {
  for (const p of params) {
    const row = rows[p.id];
    if (!row) continue;
    if (p.value !== null) row.update(p.value, force);
    setEnabled(row, p.enabled);
  }
}

let alphaSeen = false;
function show(s, force) {
  state = s;
  window.velorix.lastState = s;
  if (!built.shader) {
    built.shader = buildPanel($('panel'), s.params, s.groups, 'shader');
    $('dl-size').value = s.download.size;  // --size and --depth of the serve command
    $('dl-depth').value = String(s.download.depth);
  }
  fill(built.shader, s.params, force);
  const copyPanel = $('copy-panel');
  copyPanel.hidden = !s.copy;
  if (s.copy) {
    if (!built.alpha) built.alpha = buildPanel(copyPanel.querySelector('.params'), s.copy, s.groups, 'alpha');
    fill(built.alpha, s.copy, force);
  }
  $('placement').value = s.placement;
  showEngine(s.engine, force);
  if (s.scene) {
    if (force || document.activeElement !== $('planet-radius')) $('planet-radius').value = String(s.scene.planet_radius);
    if (force || document.activeElement !== $('planet-radius-range')) $('planet-radius-range').value = String(s.scene.planet_radius);
    $('planet-colour').value = colourHex(s.scene.planet_colour);
  }
  // The RGBA box is checked once there is an alpha channel to show.
  const box = $('show-alpha');
  box.disabled = !s.alpha;
  if (s.alpha && !alphaSeen) box.checked = true;
  if (!s.alpha) box.checked = false;
  alphaSeen = s.alpha;
}

function showEngine(engine, force) {
  const known = [...$('engine-name').options].some((o) => o.value === String(engine));
  $('engine-name').value = known ? String(engine) : 'other';
  if (force || document.activeElement !== $('engine')) $('engine').value = String(engine);
}

// ---- Preview
function wantAlpha() {
  return !!(state && state.alpha && $('show-alpha').checked);
}

// own: asked for as a download, which no newer preview request cancels.
async function fetchImage(size, signal, own) {
  const t0 = performance.now();
  const res = await api('GET', '/api/render?size=' + size + '&format=png&alpha=' + (wantAlpha() ? 1 : 0) +
    (own ? '&download=1' : ''), undefined, signal);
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

function paramValue(name, list) {
  const p = (list || (state && state.params) || []).find((x) => x.name === name);
  return p ? p.value : undefined;
}

// The 3D view, when its module is there: as soon as an edit is answered it
// gets the ring as a strip of 512 texels from the inner edge out (the
// server sends renders uncached), the inner radius and alpha; the planet
// when the scene's changes (a preset, the planet's fields). The planet's
// fields go into the view's own bar, beside the picture they change.
// The strip is asked for as a download: the server lets each newer preview
// request cancel the older ones, and the strip, sent beside the flat
// previews, would cancel theirs (or they it). An edit still cancels it, and
// the view aborts a strip that a newer one replaces.
let view3dMounted = false;
let view3dPlanet = '';
function updateView3D() {
  const v = window.VelorixView3D;
  if (!v || !state) return;
  try {
    if (!view3dMounted) {
      view3dMounted = true;
      if (v.mount($('view3d'), { controls: [$('planet')] })) $('planet').classList.add('in-view3d');
    }
    const alpha = wantAlpha();
    const options = {
      textureUrl: '/api/render?layout=strip&size=512x1&format=png&alpha=' + (alpha ? 1 : 0) + '&download=1',
      innerRadius: Number(paramValue('RINGS_INNER_RADIUS')),
      hasAlpha: alpha,
    };
    const planet = JSON.stringify(state.scene || null);
    if (state.scene && planet !== view3dPlanet) {
      options.planetRadius = state.scene.planet_radius;
      options.planetColor = state.scene.planet_colour;
    }
    view3dPlanet = planet;
    const editAt = stats.lastEditAt;
    Promise.resolve(v.update(options)).then((drawn) => {
      // From the edit to the 3D view drawn with its new strip.
      if (drawn) stats.shown3d.push(performance.now() - editAt);
      if (stats.shown3d.length > 1000) stats.shown3d.shift();
    }).catch((err) => status('3D view: ' + err.message, true));
  } catch (err) {
    status('3D view: ' + err.message, true);
  }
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
    g.strokeStyle = 'rgba(208,166,64,0.4)';
    g.lineWidth = 1;
    g.beginPath();
    for (let i = 0; i < bands.listed; i++) {
      for (const edge of [bands.starts[i], bands.starts[i] + bands.widths[i]]) {
        if (edge >= 0 && edge <= 1) { g.moveTo(edge * c.width, 0); g.lineTo(edge * c.width, c.height); }
      }
    }
    g.stroke();
  }
  const lines = [['r', '#ff7b7b'], ['g', '#6fdc6f'], ['b', '#7fb0ff']];
  if (prof.a) lines.push(['a', '#e2e2e2']);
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

// ---- Variations: the scene with the next band seeds, or with other noise
// offsets when the bands are off; a click takes one.
function variationEdits() {
  const seedRow = built.shader && Object.values(built.shader).find((r) => r.dataset.name === 'RINGS_BAND_SEED');
  if (seedRow && seedRow.enabledNow) {
    const seed = Number(paramValue('RINGS_BAND_SEED'));
    return Array.from({ length: VARIATIONS }, (_, i) => ({ name: 'RINGS_BAND_SEED', value: seed + i + 1,
      label: 'seed ' + (seed + i + 1) }));
  }
  const offset = Number(paramValue('RINGS_NOISE_OFFSET')) || 0;
  return Array.from({ length: VARIATIONS }, (_, i) => {
    const value = Math.round((offset + (i + 1) * 0.5) * 100) / 100;
    return { name: 'RINGS_NOISE_OFFSET', value, label: 'offset ' + value };
  });
}

let variationsShown = '';
async function showVariations() {
  const box = $('variations');
  if (!state || $('variations-box').hidden) return;
  const edits = variationEdits();
  const key = state.revision + ':' + wantAlpha() + ':' + JSON.stringify(edits);
  if (key === variationsShown) return;
  thumbsAbort = new AbortController();
  const signal = thumbsAbort.signal;
  const buttons = [];
  try {
    for (const v of edits) {
      const res = await api('GET', `/api/render?size=${THUMB}&format=png&alpha=${wantAlpha() ? 1 : 0}` +
        `&vary=${encodeURIComponent(v.name + '=' + v.value)}`, undefined, signal);
      const url = URL.createObjectURL(await res.blob());
      const b = el('button', { type: 'button', class: 'variation', 'aria-label': 'Take ' + v.label,
        'data-name': v.name, 'data-value': String(v.value) },
      [el('img', { src: url, alt: '', width: THUMB, height: THUMB }), el('span', { text: v.label })]);
      b.addEventListener('click', () => {
        edit('shader:' + v.name, '/api/set', { name: v.name, value: v.value, target: 'shader' },
          built.shader && Object.values(built.shader).find((r) => r.dataset.name === v.name));
      });
      buttons.push(b);
    }
  } catch (err) {
    for (const b of buttons) URL.revokeObjectURL(b.querySelector('img').src);
    if (err.status === 400) $('variations-box').hidden = true;  // a server without variations
    else if (err.name !== 'AbortError' && err.status !== 409 && !err.offline) status('variations: ' + err.message, true);
    return;
  } finally {
    thumbsAbort = null;
  }
  for (const img of box.querySelectorAll('img')) URL.revokeObjectURL(img.src);
  box.replaceChildren(...buttons);
  variationsShown = key;
}

// ---- Header: presets, command line, downloads
async function init() {
  const presets = await api('GET', '/api/presets');
  // No preset is named until the user picks one: the scene may come from
  // the command line's options or from edits.
  $('preset-name').append(el('option', { value: '', text: 'choose…', disabled: true, selected: true }));
  for (const p of presets) $('preset-name').append(el('option', { value: p.name, text: p.name, title: p.summary }));
  $('preset-load').addEventListener('click', () => {
    const name = $('preset-name').value;
    if (!name) return;
    presetName = name;
    edit('preset', '/api/preset', { name });
  });
  $('preset-open').addEventListener('click', () => $('preset-file').click());
  $('preset-file').addEventListener('change', async () => {
    const file = $('preset-file').files[0];
    if (!file) return;
    if (file.size > 1 << 20) { status(file.name + ': a preset holds at most 1 MiB', true); return; }
    presetName = file.name.replace(/\.json$/i, '') || 'velorix';
    edit('preset', '/api/preset', await file.text());
    $('preset-file').value = '';
  });
  $('preset-save').addEventListener('click', savePreset);
  $('copy-command').addEventListener('click', copyCommand);
  $('copy-short').addEventListener('click', copyShort);
  $('save-for-command').addEventListener('click', savePreset);
  $('placement').addEventListener('change', () =>
    edit('scene', '/api/scene', { placement: $('placement').value }, $('placement').closest('.row')));
  $('engine-name').addEventListener('change', () => {
    if ($('engine-name').value === 'other') { $('engine').focus(); return; }
    $('engine').value = $('engine-name').value;
    edit('scene', '/api/scene', { engine: Number($('engine-name').value) }, $('engine').closest('.row'));
  });
  $('engine').addEventListener('change', () => {
    const text = $('engine').value.trim();
    const row = $('engine').closest('.row');
    if (!/^[-+]?\d+$/.test(text)) {
      rowError(row, `'${text}' is not a whole number; the engine stays ${state.engine}`);
      status('Render engine: enter a whole number', true);
      showEngine(state.engine, true);
      return;
    }
    edit('scene', '/api/scene', { engine: Number(text) }, row);
  });
  // The planet: a page setting the server keeps with the scene.
  const planetRow = $('planet');
  $('planet-radius').addEventListener('change', () => {
    const text = $('planet-radius').value.trim();
    const v = Number(text);
    if (text === '' || !Number.isFinite(v)) {
      rowError(planetRow, `'${text}' is not a number; the radius stays ${state.scene.planet_radius}`);
      status('Planet radius: enter a number', true);
      $('planet-radius').value = String(state.scene.planet_radius);
      return;
    }
    edit('planet', '/api/scene', { planet_radius: v }, planetRow);
  });
  $('planet-radius-range').addEventListener('input', () => {
    $('planet-radius').value = $('planet-radius-range').value;
    edit('planet', '/api/scene', { planet_radius: Number($('planet-radius-range').value) }, planetRow);
  });
  $('planet-colour').addEventListener('input', () => edit('planet-colour', '/api/scene',
    { planet_colour: hexColour($('planet-colour').value) }, planetRow));
  $('show-alpha').addEventListener('change', refresh);
  $('dl-go').addEventListener('click', download);
  const formatRows = () => {
    for (const r of document.querySelectorAll('.png-only')) r.hidden = $('dl-format').value !== 'png';
    for (const r of document.querySelectorAll('.strip-only')) r.hidden = $('dl-layout').value !== 'strip';
  };
  $('dl-format').addEventListener('change', formatRows);
  $('dl-layout').addEventListener('change', formatRows);
  formatRows();
  show(await api('GET', '/api/params'));
  refresh();
  setInterval(watchConnection, POLL_MS);
}

function downloadQuery() {
  const format = $('dl-format').value;
  let q = 'size=' + encodeURIComponent($('dl-size').value.trim()) + '&format=' + format +
    '&alpha=' + (wantAlpha() && format !== 'pfm' ? 1 : 0);
  // Passed on only when not the default, as the command line spells them.
  if (format === 'png' && $('dl-depth').value === '16') q += '&depth=16';
  if (format === 'png' && $('dl-colour-space').value !== 'srgb') q += '&colour_space=' + $('dl-colour-space').value;
  if ($('dl-layout').value !== 'disc') {
    q += '&layout=' + $('dl-layout').value;
    if ($('dl-orientation').value !== 'outward') q += '&strip_orientation=' + $('dl-orientation').value;
  }
  if ($('dl-samples').value.trim() !== '1') q += '&samples=' + encodeURIComponent($('dl-samples').value.trim());
  return q;
}

function shellWord(w) {
  return /^[A-Za-z0-9_.,:=/+@%-]+$/.test(w) ? w : "'" + w.replace(/'/g, "'\\''") + "'";
}

// The command line with the scene's edits in a preset file instead.
function shortCommand(argv, file) {
  const out = [];
  let i = 0;
  for (; i < argv.length && argv[i] !== 'render'; i++) out.push(argv[i]);
  out.push(argv[i++], '--preset', file);
  for (; i < argv.length; i++) {
    if (argv[i] === '--set' || argv[i] === '--gradient' || argv[i] === '--alpha-set') i++;
    else out.push(argv[i]);
  }
  return out.map(shellWord).join(' ');
}

function presetFileName() {
  return presetName + '.json';
}

async function savePreset() {
  try {
    const res = await api('GET', '/api/preset', undefined, undefined, true);
    const blob = await res.blob();
    saveBlob(blob, presetFileName());
    status('saved ' + presetFileName() + ' (' + blob.size + ' bytes)');
  } catch (err) {
    if (!err.offline) status(err.message, true);
  }
}

function saveBlob(blob, name) {
  const a = el('a', { href: URL.createObjectURL(blob), download: name });
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

async function copyCommand() {
  try {
    const r = await api('GET', '/api/command?' + downloadQuery());
    $('command').value = r.command;
    let note = 'command line copied';
    // Past the length some shells take, the edits go into a preset file
    // and the command line names it.
    const long = r.command.length > LONG_COMMAND;
    $('long-command').hidden = !long;
    if (long) {
      $('short-command').value = shortCommand(r.argv, presetFileName());
      $('long-command-note').textContent = `The command line is ${r.command.length.toLocaleString('en')} ` +
        `characters, too long for some shells. Save the preset as ${presetFileName()} and run:`;
      note += `; it is ${r.command.length.toLocaleString('en')} characters: the short form with a preset file is offered below`;
    }
    try { await navigator.clipboard.writeText(r.command); status(note); }
    catch (_) { $('command').select(); status(note.replace('copied', 'below (select and copy)')); }
  } catch (err) {
    if (!err.offline) status(err.message, true);
  }
}

async function copyShort() {
  const command = $('short-command').value;
  try { await navigator.clipboard.writeText(command); status('short command copied'); }
  catch (_) { $('short-command').select(); status('short command selected (copy it)'); }
}

async function download() {
  try {
    status('rendering…');
    const res = await api('GET', '/api/render?' + downloadQuery() + '&download=1');
    const blob = await res.blob();
    saveBlob(blob, presetName + '.' + $('dl-format').value);
    status('downloaded ' + presetName + '.' + $('dl-format').value + ' (' + blob.size + ' bytes, ' +
      res.headers.get('X-Render-Ms') + ' ms render)');
  } catch (err) {
    if (!err.offline) status(err.message, true);
  }
}

init().catch((err) => status(err.message, true));
