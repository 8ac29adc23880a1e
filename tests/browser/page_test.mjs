// The live preview page as a tool: layout on wide and narrow screens, the
// gradient editor, refused fields, the controls' ranges, accessibility
// (axe-core), complete saved presets, short command lines, variations and
// a server that stops and comes back.
//   node page_test.mjs --tool build/bin/velorix-render [--deps DIR] [--chromium PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { strict as assert } from 'node:assert';

import {
  check, closeBrowser, exitCode, openBrowser, parseArgs, previewCount, settle, startServer, stopServer,
} from './serve_lib.mjs';

const args = parseArgs(process.argv);
const work = mkdtempSync(path.join(tmpdir(), 'velorix-page-'));
const axePath = createRequire(path.join(args.deps, 'package.json')).resolve('axe-core/axe.min.js');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const row = (id, panel = '#panel') => `${panel} .row[data-param-id="${id}"]`;
const GRADIENT = row(10006);

async function act(page, fn) {
  const before = await previewCount(page);
  await fn();
  try {
    await settle(page, before + 1);
  } catch (err) {
    const seen = await page.evaluate(() => JSON.stringify({ ...window.velorix.stats, shown: undefined,
      busy: window.velorix.busy(), status: document.getElementById('status').textContent }));
    throw new Error(`${err.message}; no preview after the action: ${seen}`);
  }
}

async function typeInto(page, selector, text) {
  await page.$eval(selector, (e, t) => {
    e.value = t;
    e.dispatchEvent(new Event('change'));
  }, text);
}

const serverParams = (page) => page.evaluate(() => fetch('/api/params').then((r) => r.json()));
const serverValue = async (page, id) => (await serverParams(page)).params.find((p) => p.id === id).value;
const knots = (page) => serverValue(page, 10006);

async function loadPreset(page, name) {
  await page.select('#preset-name', name);
  await act(page, () => page.click('#preset-load'));
}

async function pressAlpha(page) {
  await act(page, () => page.click(`${row(10025)} button`));
}

async function rect(page, selector) {
  return page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
      vw: innerWidth, vh: innerHeight };
  });
}

function assertInView(r, what) {
  assert.ok(r.width > 0 && r.height > 0, `${what} is shown`);
  assert.ok(r.left >= -1 && r.top >= -1 && r.right <= r.vw + 1 && r.bottom <= r.vh + 1,
    `${what} in the viewport: ${JSON.stringify(r)}`);
}

// axe-core's rules on the page as it is: no serious or critical violation.
async function axe(page, where) {
  // Evaluated rather than added as a script tag, which the page's content
  // security policy refuses.
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(readFileSync(axePath, 'utf8'));
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 5).map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, [], where);
}

function render(extra, out) {
  execFileSync(args.tool, ['render', '-q', ...extra, '-o', out]);
  return readFileSync(out);
}

const pageRender = (page, query) => page.evaluate(async (q) => {
  const r = await fetch('/api/render?' + q);
  return Array.from(new Uint8Array(await r.arrayBuffer()));
}, query).then((a) => Buffer.from(a));

let server = await startServer(args.tool, ['--threads', '4']);
const browser = await openBrowser(args);
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewport({ width: 1440, height: 900 });
  await page.goto(server.url);
  await settle(page, 1);

  await check('axe-core finds no serious or critical violation in the default state', async () => {
    await axe(page, 'default state');
  });

  await check('the status bar and the preview stay in view while the panel scrolls', async () => {
    assertInView(await rect(page, '#status-bar'), 'status bar');
    const before = await rect(page, '#preview-box');
    assertInView(before, 'preview');
    const scrolled = await page.$eval('#panels', (e) => { e.scrollTop = e.scrollHeight; return e.scrollTop; });
    assert.ok(scrolled > 100, 'the panel is taller than the window and scrolls');
    const after = await rect(page, '#preview-box');
    assert.equal(after.top, before.top);
    assertInView(after, 'preview after scrolling');
    assertInView(await rect(page, `${row(10025)} button`), 'the alpha button, at the end of the panel');
    await page.$eval('#panels', (e) => { e.scrollTop = 0; });
    const box = await rect(page, '#view3d');
    assert.ok(await page.$eval('#previews', (e) => e.contains(document.getElementById('view3d'))),
      'a place for the 3D view beside the flat preview');
    assert.ok(box, '#view3d exists');
  });

  await check('groups fold', async () => {
    const noise = '#panel details:has(.row[data-param-id="10002"])';
    const height = () => page.$eval('#panel', (e) => e.scrollHeight);
    const open = await height();
    await page.click(`${noise} > summary`);
    assert.equal(await page.$eval(noise, (d) => d.open), false);
    assert.equal(await page.$eval(`${row(10002)} input.num`, (e) => e.checkVisibility()), false,
      'a folded group hides its rows');
    assert.ok(await height() < open - 50);
    await page.click(`${noise} > summary`);
    assert.equal(await page.$eval(noise, (d) => d.open), true);
  });

  await check('an empty or unparsable field is refused beside it and keeps the value', async () => {
    const cases = [
      { what: 'float field, emptied', field: `${row(10012)} input.num`, text: '', id: 10012 },
      { what: 'float field, blanks', field: `${row(10001)} input.num`, text: '   ', id: 10001 },
      { what: 'int32 field, emptied', field: `${row(10023)} input.num`, text: '', id: 10023 },
      { what: 'knot position, emptied', field: `${GRADIENT} .gknot input[aria-label$="position"]`, text: '', id: 10006 },
      { what: 'knot position, text', field: `${GRADIENT} .gknot input[aria-label$="position"]`, text: 'left', id: 10006 },
      { what: 'knot brightness, emptied', field: `${GRADIENT} .gknot input[aria-label$="brightness"]`, text: '', id: 10006 },
      { what: 'knot bias, text', field: `${GRADIENT} .gknot input[aria-label$="bias"]`, text: '0.5x', id: 10006 },
      { what: 'engine, emptied', field: '#engine', text: '' },
      { what: 'engine, text', field: '#engine', text: 'seven' },
      { what: 'planet radius, emptied', field: '#planet-radius', text: '', scene: 'planet_radius' },
    ];
    for (const c of cases) {
      const shownBefore = await page.$eval(c.field, (e) => e.value);
      const sceneValue = async () => (c.scene ? (await serverParams(page)).scene[c.scene] : (await serverParams(page)).engine);
      const before = c.id ? await serverValue(page, c.id) : await sceneValue();
      const edits = await page.evaluate(() => window.velorix.stats.edits);
      await typeInto(page, c.field, c.text);
      const message = await page.$eval(c.field, (e) => e.closest('.row, .planet').querySelector(':scope > .err').textContent);
      assert.ok(message.length > 5, `${c.what}: a message beside the field`);
      assert.equal(await page.$eval(c.field, (e) => e.value), shownBefore, `${c.what}: the field reverts`);
      assert.equal(await page.$eval('#status', (e) => e.className), 'error', `${c.what}: the status says so`);
      assert.equal(await page.evaluate(() => window.velorix.stats.edits), edits, `${c.what}: nothing sent`);
      const after = c.id ? await serverValue(page, c.id) : await sceneValue();
      assert.deepEqual(after, before, `${c.what}: the server keeps its value`);
    }
  });

  await check('a refused edit puts the field back to the server value, with the message beside it', async () => {
    await act(page, () => typeInto(page, `${row(10001)} input.num`, '0.25'));
    await act(page, () => typeInto(page, `${row(10001)} input.num`, '0.3.1'));
    assert.equal(await page.$eval(`${row(10001)} input.num`, (e) => e.value), '0.25');
    assert.match(await page.$eval(`${row(10001)} > .err`, (e) => e.textContent), /0\.3\.1/);
    await act(page, () => typeInto(page, `${row(10001)} input.num`, '0.2'));
    assert.equal(await page.$eval(`${row(10001)} > .err`, (e) => e.textContent), '', 'a good value clears it');
  });

  await check('sliders span the useful range and the field the whole one', async () => {
    const range = (id) => page.$eval(`${row(id)} input[type=range]`, (e) => [Number(e.min), Number(e.max)]);
    for (const id of [10001, 10014, 10015]) assert.deepEqual(await range(id), [0, 1], `slider of ${id}`);
    // Band width on a log scale: its default 10 sits well inside the slider.
    const at = () => page.$eval(`${row(10020)} input[type=range]`,
      (e) => (Number(e.value) - Number(e.min)) / (Number(e.max) - Number(e.min)));
    assert.equal(await serverValue(page, 10020), 10);
    const ten = await at();
    assert.ok(ten > 0.3 && ten < 0.8, `band width 10 at ${ten} of the slider`);
    await act(page, () => typeInto(page, `${row(10020)} input.num`, '1500'));
    assert.equal(await serverValue(page, 10020), 1500, 'the field takes a value far up the range');
    assert.ok(await at() > 0.95);
    await act(page, () => page.$eval(`${row(10020)} input[type=range]`, (e) => {
      e.value = String((Number(e.max) + Number(e.min)) / 2);
      e.dispatchEvent(new Event('input'));
    }));
    const middle = await serverValue(page, 10020);
    assert.ok(Math.abs(Math.log10(middle) - (Math.log10(0.1) + Math.log10(2000)) / 2) < 0.01,
      `the slider's middle is the geometric mean: ${middle}`);
    await act(page, () => typeInto(page, `${row(10020)} input.num`, '10'));
  });

  await check('the engine is chosen by name, or by any other id', async () => {
    await act(page, () => page.select('#engine-name', '1023342'));
    assert.equal((await serverParams(page)).engine, 1023342);
    await act(page, () => typeInto(page, '#engine', '7'));
    assert.equal(await page.$eval('#engine-name', (e) => e.value), 'other');
    assert.equal((await serverParams(page)).engine, 7);
    await act(page, () => page.select('#engine-name', '0'));
    assert.equal(await page.$eval('#engine', (e) => e.value), '0');
  });

  await check('the gradient bar: click adds a knot with the colour there, keys move and delete it', async () => {
    const start = await knots(page);
    assert.equal(start.length, 6);
    const bar = await rect(page, `${GRADIENT} .gbar`);
    const at = 0.3;
    await act(page, () => page.mouse.click(bar.left + at * bar.width, bar.top + 8));
    const added = await knots(page);
    assert.equal(added.length, 7);
    const k = added.find((x) => !start.some((s) => s.pos === x.pos));
    assert.ok(Math.abs(k.pos - at) < 0.01, `new knot at ${k.pos}`);
    const sorted = [...start].sort((a, b) => a.pos - b.pos);
    const right = sorted.find((s) => s.pos > k.pos);
    const left = [...sorted].reverse().find((s) => s.pos <= k.pos);
    for (let c = 0; c < 3; c++) {
      const lo = Math.min(left.color[c], right.color[c]);
      const hi = Math.max(left.color[c], right.color[c]);
      assert.ok(k.color[c] >= lo - 1e-6 && k.color[c] <= hi + 1e-6, `channel ${c}: ${k.color[c]} in [${lo}, ${hi}]`);
    }
    assert.match(await page.$eval(`${GRADIENT} .gtitle strong`, (e) => e.textContent), /^Knot \d of 7$/);
    // Keys on the focused bar move the selected (new) knot.
    await page.focus(`${GRADIENT} .gbar`);
    await act(page, () => page.keyboard.press('ArrowRight'));
    await page.keyboard.down('Shift');
    await act(page, () => page.keyboard.press('ArrowRight'));
    await page.keyboard.up('Shift');
    const moved = (await knots(page)).find((x) => !start.some((s) => s.pos === x.pos));
    assert.ok(Math.abs(moved.pos - (k.pos + 0.011)) < 1e-9, `moved to ${moved.pos}`);
    // Page Down chooses the next knot along the bar.
    await page.keyboard.press('PageDown');
    assert.equal(await page.$eval(`${GRADIENT} .gknot input[aria-label$="position"]`, (e) => Number(e.value)), right.pos);
    await page.keyboard.press('PageUp');
    await act(page, () => page.keyboard.press('Delete'));
    assert.deepEqual(await knots(page), start, 'Delete removed the new knot');
  });

  await check('dragging a handle moves its knot', async () => {
    const start = await knots(page);
    const bar = await rect(page, `${GRADIENT} .gbar`);
    const i = start.findIndex((k) => k.pos > 0.2 && k.pos < 0.8);
    assert.ok(i >= 0, 'a knot inside the bar');
    const x = bar.left + start[i].pos * bar.width;
    await act(page, async () => {
      await page.mouse.move(x, bar.bottom - 4);
      await page.mouse.down();
      for (let s = 1; s <= 5; s++) await page.mouse.move(x + s * 0.02 * bar.width, bar.bottom - 4);
      await page.mouse.up();
    });
    const after = await knots(page);
    assert.equal(after.length, start.length);
    assert.ok(Math.abs(after[i].pos - (start[i].pos + 0.1)) < 0.005, `${start[i].pos} -> ${after[i].pos}`);
    assert.deepEqual(after.filter((_, n) => n !== i), start.filter((_, n) => n !== i), 'the others stay');
    await act(page, () => typeInto(page, `${GRADIENT} .gknot input[aria-label$="position"]`, String(start[i].pos)));
    assert.deepEqual(await knots(page), start);
  });

  await check('Add knot puts the new knot between the selected one and its neighbour', async () => {
    const start = await knots(page);
    await page.focus(`${GRADIENT} .gbar`);
    await page.keyboard.press('End');
    const last = Math.max(...start.map((k) => k.pos));
    const before = Math.max(...start.map((k) => k.pos).filter((p) => p < last));
    await act(page, () => page.click(`${GRADIENT} .gtitle button:nth-of-type(3)`));
    const after = await knots(page);
    assert.equal(after.length, start.length + 1);
    const k = after.find((x) => !start.some((s) => s.pos === x.pos));
    assert.ok(k.pos > before + 1e-3 && k.pos < last - 1e-3, `${k.pos} between ${before} and ${last}`);
    assert.equal(await page.$eval(`${GRADIENT} .gknot input[aria-label$="position"]`, (e) => Number(e.value)), k.pos,
      'the new knot is the selected one');
    await page.focus(`${GRADIENT} .gbar`);
    await act(page, () => page.keyboard.press('Delete'));
    assert.deepEqual(await knots(page), start);
  });

  await check("the RGBA box and the samples tell the truth; downloads are named after the preset", async () => {
    assert.equal(await page.$eval('#show-alpha', (e) => e.checked), false, 'no alpha channel yet');
    assert.equal(await page.$eval('#show-alpha', (e) => e.disabled), true);
    assert.equal(await page.$eval('#dl-samples', (e) => e.value), '4');
    await loadPreset(page, 'saturn');
    await pressAlpha(page);
    assert.equal(await page.$eval('#show-alpha', (e) => e.checked), true);
    const names = await page.evaluate(async () => {
      const seen = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () { seen.push(this.download); };
      document.getElementById('dl-size').value = '64';
      document.getElementById('dl-go').click();
      document.getElementById('preset-save').click();
      for (let i = 0; i < 200 && seen.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
      HTMLAnchorElement.prototype.click = click;
      document.getElementById('dl-size').value = '512';
      return seen.sort();
    });
    assert.deepEqual(names, ['saturn.json', 'saturn.png']);
  });

  await check('each knot field and every control has a name that says what it is', async () => {
    const unnamed = await page.$$eval('#panels input, #panels select, #panels button, header input, header select, header button',
      (els) => els.filter((e) => !e.hidden && e.type !== 'file').filter((e) => {
        const label = e.getAttribute('aria-label') || (e.labels && e.labels[0] && e.labels[0].textContent.trim()) ||
          (e.tagName === 'BUTTON' && e.textContent.trim());
        return !label;
      }).map((e) => e.outerHTML.slice(0, 80)));
    assert.deepEqual(unnamed, []);
    await page.focus(`${GRADIENT} .gbar`);
    await page.keyboard.press('End');
    const labels = await page.$$eval(`${GRADIENT} .gknot label > :is(input, select)`, (els) => els.map((e) => e.getAttribute('aria-label')));
    const n = (await knots(page)).length;
    assert.equal(labels.length, 5);
    for (const l of labels) assert.match(l, new RegExp(`knot ${n}:`), l);
  });

  await check("Saturn's 88 knots are one tab stop on the bar, as many fields as with 6 knots", async () => {
    const stops = () => page.$$eval(`${GRADIENT} :is(input, select, button, [tabindex="0"])`, (els) =>
      els.filter((e) => !e.disabled && e.tabIndex >= 0 && e.offsetParent !== null).length);
    assert.equal((await knots(page)).length, 88);
    const saturn = await stops();
    assert.ok(saturn <= 12, `${saturn} tab stops`);
    assert.equal(await page.$$eval(`${GRADIENT} .gbar[tabindex="0"]`, (e) => e.length), 1);
    // Choosing the 60th knot by number shows it and its position in full.
    await typeInto(page, `${GRADIENT} .gtitle input`, '60');
    const pos = (await knots(page))[59].pos;
    assert.equal(await page.$eval(`${GRADIENT} .gknot input[aria-label$="position"]`, (e) => e.value), String(pos));
  });

  await check('axe-core finds no serious or critical violation with Saturn and alpha', async () => {
    await axe(page, 'saturn with alpha');
  });

  await check('a saved preset renders with --alpha as the page does, byte for byte', async () => {
    await act(page, () => typeInto(page, `${row(10003, '#copy-panel')} input.num`, '0.2'));
    await act(page, () => typeInto(page, `${row(10001)} input.num`, '0.55'));
    assert.equal(await page.$eval('#planet-radius', (e) => Number(e.value)), 60268 / 136780, "Saturn's planet");
    await act(page, () => typeInto(page, '#planet-radius', '0.375'));
    const saved = await page.evaluate(() => fetch('/api/preset').then((r) => r.text()));
    const preset = JSON.parse(saved);
    assert.equal(preset.scene.planet_radius, 0.375, "the page's planet");
    assert.equal(preset.alpha.set.RINGS_BRIGHTNESS, 0.2, "the alpha copy's own edit");
    assert.ok(preset.scene && preset.scene.planet_radius > 0, 'the scene block');
    const file = path.join(work, 'saved.json');
    writeFileSync(file, saved);
    const shown = await pageRender(page, 'size=256&alpha=1');
    assert.ok(render(['--preset', file, '--alpha', '--size', '256'], path.join(work, 'saved.png')).equals(shown));
  });

  await check('a long command line comes with a short one and its preset file', async () => {
    await page.$eval('#dl-size', (e) => { e.value = '256'; });
    await page.$eval('#dl-samples', (e) => { e.value = '1'; });
    await page.click('#copy-command');
    await page.waitForFunction(() => !document.getElementById('long-command').hidden, { timeout: 5000 });
    const full = await page.$eval('#command', (e) => e.value);
    const short = await page.$eval('#short-command', (e) => e.value);
    assert.ok(full.length > 8000, `the full line is ${full.length} characters`);
    assert.ok(short.length < 200, short);
    assert.match(short, /^velorix-render render --preset saturn\.json .*--alpha .* -o velorix\.png$/);
    const file = path.join(work, 'saturn.json');
    writeFileSync(file, await page.evaluate(() => fetch('/api/preset').then((r) => r.text())));
    const line = short.replace(/^velorix-render /, `'${args.tool}' `).replace('saturn.json', `'${file}'`)
      .replace(/ -o velorix\.png$/, ` -o '${path.join(work, 'short.png')}' -q`);
    execFileSync('bash', ['-c', line]);
    assert.ok(readFileSync(path.join(work, 'short.png')).equals(await pageRender(page, 'size=256&alpha=1')));
  });

  await check('variations: thumbnails of the next noise offsets or band seeds, a click takes one', async () => {
    const thumbs = async () => {
      await page.waitForFunction(() => document.querySelectorAll('#variations button').length >= 6 && !window.velorix.busy(),
        { timeout: 10000 });
      return page.$$eval('#variations button', (bs) => bs.map((b) => ({ name: b.dataset.name, value: Number(b.dataset.value) })));
    };
    const offset = await serverValue(page, 10005);
    let list = await thumbs();
    assert.ok(list.length >= 6 && list.length <= 8);
    assert.ok(list.every((v) => v.name === 'RINGS_NOISE_OFFSET' && v.value !== offset), JSON.stringify(list));
    assert.equal(new Set(list.map((v) => v.value)).size, list.length, 'each thumbnail differs');
    await act(page, () => page.click('#variations button:nth-child(2)'));
    assert.equal(await serverValue(page, 10005), list[1].value);
    // With generated bands: the next seeds.
    await loadPreset(page, 'banded');
    const seed = await serverValue(page, 10023);
    await page.waitForFunction((s) => [...document.querySelectorAll('#variations button')]
      .every((b) => b.dataset.name === 'RINGS_BAND_SEED') && !window.velorix.busy(), { timeout: 10000 }, seed);
    list = await thumbs();
    assert.deepEqual(list.map((v) => v.value), list.map((_, i) => seed + i + 1));
    // A thumbnail is the scene rendered with that seed: the same pixels as
    // the render after the click (both decoded by the page's <img>).
    await page.evaluate(() => {
      window.testPixels = (img) => {
        const c = document.createElement('canvas');
        c.width = img.naturalWidth;
        c.height = img.naturalHeight;
        c.getContext('2d').drawImage(img, 0, 0);
        return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
      };
    });
    const thumb = await page.$eval('#variations button:nth-child(3) img', (img) => window.testPixels(img));
    await act(page, () => page.click('#variations button:nth-child(3)'));
    assert.equal(await serverValue(page, 10023), seed + 3);
    const taken = await page.evaluate(async () => {
      const alpha = document.getElementById('show-alpha').checked ? 1 : 0;
      const size = document.querySelector('#variations button img').naturalWidth;
      const r = await fetch(`/api/render?size=${size}&format=png&alpha=${alpha}`);
      const img = new Image();
      img.src = URL.createObjectURL(await r.blob());
      await img.decode();
      return window.testPixels(img);
    });
    assert.equal(taken.length, thumb.length);
    assert.ok(taken.some((v, i) => i % 4 !== 3 && v > 0), 'the image is not black');
    assert.deepEqual(taken, thumb, 'the thumbnail shows what the click takes');
  });

  await check('the 3D view, when its module is there, is mounted once and told each edit before the previews', async () => {
    const other = await browser.newPage();
    try {
      await view3dCalls(other);
    } finally {
      await other.close();
      await page.bringToFront();
    }
  });

  // The page with a stand-in for the 3D module that records what it is told.
  async function view3dCalls(other) {
    await other.evaluateOnNewDocument(() => {
      window.view3dCalls = [];
      // The page's requests: when each render was asked for and answered.
      window.renderLog = [];
      const fetch = window.fetch;
      window.fetch = (url, init) => {
        const what = String(url).startsWith('/api/render') ? String(url) : null;
        if (what) window.renderLog.push({ start: what });
        const answer = fetch(url, init);
        if (what) answer.then(() => window.renderLog.push({ end: what }), () => {});
        return answer;
      };
      const stub = {
        mount: (e, o) => {
          window.view3dCalls.push({ mount: e.id });
          e.append(...((o && o.controls) || []));  // as the view puts them into its bar
          return true;
        },
        // with the previews shown so far, to see when the view is told
        update: (o) => window.view3dCalls.push({ update: o, small: window.velorix.stats.small,
          previews: window.velorix.stats.previews }),
      };
      // The served view3d.js would put the real module in its place.
      Object.defineProperty(window, 'VelorixView3D', { get: () => stub, set: () => {} });
    });
    await other.setViewport({ width: 1440, height: 900 });
    await other.goto(server.url);
    await settle(other, 1);
    const shownBefore = await other.evaluate(() => ({ small: window.velorix.stats.small, previews: window.velorix.stats.previews }));
    await act(other, () => typeInto(other, `${row(10001)} input.num`, '0.35'));
    // Told as soon as the edit is answered, before even the small preview,
    // and the flat preview still comes (the strip does not cancel it).
    const told = await other.evaluate(() => window.view3dCalls.find((c) => c.update && c.update.innerRadius === 0.35));
    assert.deepEqual({ small: told.small, previews: told.previews }, shownBefore, 'the view is told before the previews');
    // The full size is asked for before the small one is answered: it
    // renders beside it rather than after it.
    const log = await other.evaluate(() => window.renderLog);
    const small = log.findLastIndex((e) => e.end && /size=128&/.test(e.end));
    const full = log.findLastIndex((e) => e.start && /size=512&/.test(e.start));
    assert.ok(small >= 0 && full >= 0 && full < small, JSON.stringify(log.slice(-8)));
    await act(other, () => typeInto(other, '#planet-radius', '0.3'));
    await other.waitForFunction(() => {
      const u = window.view3dCalls.filter((c) => c.update).at(-1);
      return u && u.update.planetRadius === 0.3;
    }, { timeout: 5000 });
    const calls = await other.evaluate(() => window.view3dCalls);
    assert.deepEqual(calls.filter((c) => c.mount), [{ mount: 'view3d' }]);
    const updates = calls.filter((c) => c.update).map((c) => c.update);
    assert.ok(updates.length >= 2, `${updates.length} updates`);
    const last = updates.at(-1);
    assert.equal(last.innerRadius, 0.35);
    assert.equal(last.planetRadius, 0.3);
    assert.equal(last.hasAlpha, await other.$eval('#show-alpha', (e) => e.checked));
    assert.equal(last.planetColor.length, 3);
    // The planet only when it changed: the view's own settings stay.
    assert.ok(!('planetRadius' in updates.at(-2)), JSON.stringify(updates.at(-2)));
    assert.ok(!('alphaConstant' in last), "the opacity before the button is the view's own setting");
    // The texture is the ring as a strip, 512 texels from the inner edge out.
    const strip = await other.evaluate(async (url) => {
      const r = await fetch(url);
      const b = new DataView(await r.arrayBuffer());
      return { type: r.headers.get('Content-Type'), cache: r.headers.get('Cache-Control'), w: b.getUint32(16), h: b.getUint32(20) };
    }, last.textureUrl);
    assert.deepEqual(strip, { type: 'image/png', cache: 'no-store', w: 512, h: 1 });
  }

  await check('on a 390 px screen the page is one column, the preview first and kept in view', async () => {
    // A change to a mobile viewport reloads the page.
    await page.setViewport({ width: 390, height: 844, isMobile: true, hasTouch: true });
    await settle(page, 1);
    assert.ok(await page.evaluate(() => document.scrollingElement.scrollWidth) <= 390, 'no sideways scrolling');
    const preview = await rect(page, '#preview-box');
    assertInView(preview, 'preview');
    const panel = await rect(page, '#panels');
    assert.ok(preview.bottom <= panel.top + 1, 'the preview above the panel');
    assert.ok(panel.left >= 0 && panel.right <= 391, 'the panel fits the width');
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await sleep(100);
    assert.ok(await page.evaluate(() => scrollY) > 1000, 'the page scrolls');
    assertInView(await rect(page, '#preview-box'), 'preview after scrolling');
    assertInView(await rect(page, '#status-bar'), 'status bar after scrolling');
    await axe(page, 'narrow screen');
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.setViewport({ width: 1440, height: 900 });
    await settle(page, 1);
  });

  await check('a stopped server shows a banner within 3 s and the page reconnects when it is back', async () => {
    const field = `${row(10001)} input.num`;
    const kept = await page.$eval(field, (e) => e.value);
    const port = server.port;
    await stopServer(server);
    const t0 = Date.now();
    // An edit the stopped server cannot take goes back to the last value.
    await typeInto(page, field, '0.9');
    await page.waitForFunction(() => !document.getElementById('banner').hidden, { timeout: 3000 });
    assert.ok(Date.now() - t0 < 3000);
    assert.match(await page.$eval('#banner', (e) => e.textContent), new RegExp(`velorix-render serve --port ${port}`));
    assert.equal(await page.$eval(field, (e) => e.value), kept);
    for (const sel of [field, '#preset-load', `${row(10009)} select`, '#dl-go', '#show-alpha']) {
      assert.equal(await page.$eval(sel, (e) => e.matches(':disabled')), true, `${sel} disabled`);
    }
    // Waiting without a server keeps the banner and raises no error.
    await sleep(2500);
    assert.equal(await page.$eval('#banner', (e) => e.hidden), false);
    server = await startServer(args.tool, ['--threads', '4', '--set', 'inner_radius=0.125'], port);
    await page.waitForFunction(() => document.getElementById('banner').hidden, { timeout: 4000 });
    await settle(page);
    assert.equal(await page.$eval(field, (e) => e.matches(':disabled')), false);
    await page.waitForFunction((sel) => document.querySelector(sel).value === '0.125', { timeout: 4000 }, field);
    await act(page, () => typeInto(page, field, '0.4'));
    assert.equal(await serverValue(page, 10001), 0.4);
  });

  await check('the page raised no script error', async () => {
    assert.deepEqual(errors, []);
  });
} finally {
  await closeBrowser(browser);
  await stopServer(server);
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode());
