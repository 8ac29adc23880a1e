// The preview page's 3D view (view3d.js) on Chromium's software WebGL: the
// canvas's pixels, read back, against the scene's geometry, the ring
// texture the server renders, the sun and the alpha copy.
//   node view3d_test.mjs --tool build/bin/velorix-render [--deps DIR] [--chromium PATH]
import { strict as assert } from 'node:assert';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import {
  check, closeBrowser, exitCode, openBrowser, parseArgs, previewCount, settle, startServer, stopServer,
} from './serve_lib.mjs';

const args = parseArgs(process.argv);
const lum = (c) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
// Luminance of the light (sRGB decoded), 0..1.
const linear = (c) => lum(c.map((v) => {
  const x = v / 255;
  return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
}));
const BACKGROUND_MAX = 16;  // the cleared sky is near black

// Waits until the page is idle and the 3D view shows the page's latest strip.
async function settled(page, previews) {
  await settle(page, previews);
  await page.waitForFunction(() => {
    const v = window.VelorixView3D;
    return v.textureUrl !== null && window.velorix.stats.shown3d.length > 0;
  }, { timeout: 15000, polling: 20 });
}

// Presses a view button (as a click would; the button's place can shift
// while the page lays out).
function view(page, name) {
  return page.$eval(`#view3d button[data-view="${name}"]`, (b) => b.click());
}

async function edit(page, fn) {
  const before = await previewCount(page);
  const shown = await page.evaluate(() => window.velorix.stats.shown3d.length);
  await fn();
  await settle(page, before + 1);
  await page.waitForFunction((n) => window.velorix.stats.shown3d.length > n,
    { timeout: 15000, polling: 20 }, shown);
}

// Colours drawn at world points of the ring plane (y = 0), each averaged
// over 3 x 3 pixels.
function colours(page, points) {
  return page.evaluate((pts) => {
    const v = window.VelorixView3D;
    return v.readPixels(pts.map((p) => v.project(p)), 1);
  }, points);
}

// The texture on screen, as the server sent it: luminance per texel.
function stripLuminance(page) {
  return page.evaluate(async () => {
    const res = await fetch(window.VelorixView3D.textureUrl);
    const bitmap = await createImageBitmap(await res.blob());
    const c = document.createElement('canvas');
    c.width = bitmap.width;
    c.height = 1;
    const g = c.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const d = g.getImageData(0, 0, bitmap.width, 1).data;
    const out = [];
    for (let i = 0; i < bitmap.width; i++) out.push(0.2126 * d[i * 4] + 0.7152 * d[i * 4 + 1] + 0.0722 * d[i * 4 + 2]);
    return out;
  });
}

// The texel radius for column i of a strip of n columns from `inner` to 1.
const texelRadius = (i, n, inner) => inner + (i + 0.5) * (1 - inner) / n;

// Mean of a list's values whose radius lies in [lo, hi).
function windowMean(values, radii, lo, hi) {
  let sum = 0, n = 0;
  values.forEach((v, i) => { if (radii[i] >= lo && radii[i] < hi) { sum += v; n++; } });
  return n ? sum / n : NaN;
}

// The darkest and the brightest window of `width` in radius.
function extremes(values, radii, from, to, width) {
  let dark = null, bright = null;
  for (let r = from; r + width <= to; r += width / 8) {
    const m = windowMean(values, radii, r, r + width);
    if (!dark || m < dark.mean) dark = { at: r + width / 2, mean: m };
    if (!bright || m > bright.mean) bright = { at: r + width / 2, mean: m };
  }
  return { dark, bright };
}

const server = await startServer(args.tool, ['--preset', 'saturn']);
const browser = await openBrowser(args, ['--enable-unsafe-swiftshader', '--use-angle=swiftshader']);
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // three.js reports a shader that does not compile on the console.
  page.on('console', (m) => { if (m.type() === 'error' && /THREE/.test(m.text())) errors.push(m.text().slice(0, 300)); });
  await page.setViewport({ width: 1300, height: 1000 });
  await page.goto(server.url);
  await settled(page, 1);
  const inner = await page.evaluate(() => window.VelorixView3D.settings.innerRadius);
  const planetRadius = await page.evaluate(() => window.VelorixView3D.settings.planetRadius);

  await check('the 3D view is mounted with software WebGL and shows the inner radius of the scene', async () => {
    assert.ok(await page.$('#view3d canvas'), 'no canvas');
    const params = await page.evaluate(() => window.velorix.lastState.params.find((p) => p.id === 10001).value);
    assert.ok(params > 0.5 && params < 0.6, 'saturn inner radius ' + params);
    assert.equal(inner, params);
    assert.match(await page.evaluate(() => window.VelorixView3D.textureUrl), /layout=strip/);
  });

  await check('a texture the server refuses leaves the scene as it was', async () => {
    const state = () => page.evaluate(() => ({ url: window.VelorixView3D.textureUrl, settings: window.VelorixView3D.settings }));
    const before = await state();
    const drawn = await page.evaluate(() => window.VelorixView3D.update({
      textureUrl: '/api/render?layout=strip&size=0&format=png', innerRadius: 0.9, hasAlpha: true }));
    assert.equal(drawn, false);
    assert.deepEqual(await state(), before);
  });

  await check('an update with values that are not numbers keeps the old ones; a NaN inner radius is 0, as in the strip', async () => {
    const before = await page.evaluate(() => window.VelorixView3D.settings);
    const drawn = await page.evaluate(() => window.VelorixView3D.update({
      planetRadius: 'abc', alphaConstant: null, planetColor: [NaN, 1, 2] }));
    assert.equal(drawn, true);
    assert.deepEqual(await page.evaluate(() => window.VelorixView3D.settings), before);
    await page.evaluate(() => window.VelorixView3D.update({ innerRadius: NaN }));
    assert.equal(await page.evaluate(() => window.VelorixView3D.settings.innerRadius), 0);
    await page.evaluate((r) => window.VelorixView3D.update({ innerRadius: r }), inner);
    assert.equal(await page.evaluate(() => window.VelorixView3D.settings.innerRadius), inner);
  });

  // From above, with the sun high: the planet (radius < inner radius) throws
  // no shadow on the ring.
  await view(page, 'above');
  await page.evaluate(() => window.VelorixView3D.setSun(30, 60));
  await check('from above, the whole ring is on the canvas', async () => {
    const inside = await page.evaluate(() => {
      const v = window.VelorixView3D;
      const c = document.querySelector('#view3d canvas');
      return [0, 1, 2, 3].map((i) => v.project([Math.cos(i * Math.PI / 2), 0, Math.sin(i * Math.PI / 2)]))
        .every((p) => p.x >= 0 && p.y >= 0 && p.x < c.clientWidth && p.y < c.clientHeight);
    });
    assert.ok(inside);
  });

  await check('the ring is drawn from its inner radius to 1 and nowhere else in its plane', async () => {
    const strip = await stripLuminance(page);
    const radii = strip.map((_, i) => texelRadius(i, strip.length, inner));
    // Directions around the ring; per direction, the sky just outside each
    // edge, and the ring at its brightest texels.
    const { bright } = extremes(strip, radii, inner, 1, 0.02);
    assert.ok(bright.mean > 60, 'the texture has a bright part: ' + bright.mean);
    for (const angle of [0, 1.1, 2.3, 3.5, 4.9]) {
      const at = (r) => [r * Math.cos(angle), 0, r * Math.sin(angle)];
      const sky = [(planetRadius + inner) / 2, inner - 0.02, 1.02, 1.1].map(at);
      const onRing = [bright.at, 0.98].map(at);
      const [a, b, c, d, e, f] = await colours(page, [...sky, ...onRing]);
      for (const [name, col] of [['between planet and ring', a], ['just inside', b], ['just outside', c], ['outside', d]]) {
        assert.ok(lum(col) < BACKGROUND_MAX, `angle ${angle}, ${name}: ${col}`);
      }
      assert.ok(lum(e) > 40, `angle ${angle}, bright texels at ${bright.at.toFixed(3)}: ${e}`);
      assert.ok(lum(f) > BACKGROUND_MAX, `angle ${angle}, outer edge: ${f}`);
    }
  });

  await check('a gap in the texture shows at its radius', async () => {
    const strip = await stripLuminance(page);
    const radii = strip.map((_, i) => texelRadius(i, strip.length, inner));
    const from = inner + 0.06, to = 0.97;
    const texture = extremes(strip, radii, from, to, 0.02);
    assert.ok(texture.bright.mean - texture.dark.mean > 60, JSON.stringify(texture));
    // The canvas along one radius, 0.0025 apart.
    const rs = [];
    for (let r = from; r < to; r += 0.0025) rs.push(r);
    const drawn = (await colours(page, rs.map((r) => [r * 0.6, 0, r * 0.8]))).map(lum);
    const canvas = extremes(drawn, rs, from, to, 0.02);
    assert.ok(Math.abs(canvas.dark.at - texture.dark.at) < 0.01,
      `the darkest part drawn at ${canvas.dark.at.toFixed(4)}, the texture's at ${texture.dark.at.toFixed(4)}`);
    assert.ok(canvas.bright.mean > 2 * canvas.dark.mean, JSON.stringify(canvas));
  });

  // The planet's shadow, from above with a low sun: behind the planet, on
  // the side away from the sun.
  const shadowProbe = async (azimuthDeg) => {
    await page.evaluate((a) => window.VelorixView3D.setSun(a, 15), azimuthDeg);
    const strip = await stripLuminance(page);
    const radii = strip.map((_, i) => texelRadius(i, strip.length, inner));
    // Shadowed where r sin 15° < planet radius, short of the ring's end.
    const { bright } = extremes(strip, radii, inner, Math.min(0.98, planetRadius / Math.sin(15 * Math.PI / 180) - 0.03), 0.02);
    const a = azimuthDeg * Math.PI / 180;
    const dir = [Math.sin(a), Math.cos(a)];  // the sun's direction in the ring plane (x, z)
    const r = bright.at;
    const [towards, away, side1, side2] = await colours(page, [
      [r * dir[0], 0, r * dir[1]], [-r * dir[0], 0, -r * dir[1]],
      [r * dir[1], 0, -r * dir[0]], [-r * dir[1], 0, r * dir[0]]]);
    return { towards: lum(towards), away: lum(away), side: Math.min(lum(side1), lum(side2)), r };
  };

  let first = null;
  await check('the ring behind the planet, away from the sun, is darker than the lit side', async () => {
    first = await shadowProbe(0);
    assert.ok(first.towards > 40 && first.side > 40, JSON.stringify(first));
    assert.ok(first.away < 0.3 * first.towards, JSON.stringify(first));
    assert.ok(first.away < 0.3 * first.side, JSON.stringify(first));
  });

  await check('moving the sun moves that shadow', async () => {
    const moved = await shadowProbe(90);
    assert.ok(moved.away < 0.3 * moved.towards, JSON.stringify(moved));
    // Where the shadow was (azimuth 0's far side, now a side) is lit.
    const [was] = await colours(page, [[0, 0, -first.r]]);
    assert.ok(lum(was) > 40, 'the old shadow stays: ' + was);
  });

  await check('Shift and drag turns the sun; a plain drag orbits the camera and leaves the sun', async () => {
    await view(page, 'tilted');
    const box = await (await page.$('#view3d canvas')).boundingBox();
    const sun0 = await page.evaluate(() => window.VelorixView3D.sun);
    const drag = async (dx) => {
      await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.8);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width / 2 + dx * i / 10, box.y + box.height * 0.8);
      await page.mouse.up();
    };
    const cam0 = await page.evaluate(() => window.VelorixView3D.project([1, 0, 0]));
    await page.keyboard.down('Shift');
    await drag(100);
    await page.keyboard.up('Shift');
    const sun1 = await page.evaluate(() => window.VelorixView3D.sun);
    const cam1 = await page.evaluate(() => window.VelorixView3D.project([1, 0, 0]));
    assert.ok(Math.abs(sun1.azimuth - sun0.azimuth) > 20, JSON.stringify([sun0, sun1]));
    assert.deepEqual(cam1, cam0, 'the camera moved with Shift');
    await drag(100);
    const sun2 = await page.evaluate(() => window.VelorixView3D.sun);
    const cam2 = await page.evaluate(() => window.VelorixView3D.project([1, 0, 0]));
    assert.deepEqual(sun2, sun1);
    assert.ok(Math.hypot(cam2.x - cam1.x, cam2.y - cam1.y) > 10, JSON.stringify([cam1, cam2]));
  });

  await check('the sun\'s disc can be dragged across the sky', async () => {
    // Just below the ring plane behind the planet: in view, above the planet.
    await page.evaluate(() => { window.VelorixView3D.setView('tilted', 0); window.VelorixView3D.setSun(180, -10); });
    const box = await (await page.$('#view3d canvas')).boundingBox();
    const disc = await page.evaluate(() => window.VelorixView3D.project(window.VelorixView3D.sun.position));
    assert.ok(disc.x > 0 && disc.y > 0 && disc.x < box.width && disc.y < box.height, JSON.stringify(disc));
    const cam0 = await page.evaluate(() => window.VelorixView3D.camera);
    await page.mouse.move(box.x + disc.x, box.y + disc.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + disc.x + 8 * i, box.y + disc.y + 3 * i);
    await page.mouse.up();
    const moved = await page.evaluate(() => window.VelorixView3D.sun);
    const now = await page.evaluate(() => window.VelorixView3D.project(window.VelorixView3D.sun.position));
    // The disc follows the pointer, and the camera stays.
    assert.ok(Math.hypot(now.x - (disc.x + 80), now.y - (disc.y + 30)) < 3, JSON.stringify({ disc, now, moved }));
    assert.deepEqual(await page.evaluate(() => window.VelorixView3D.camera), cam0);
  });

  await check('the view buttons and the arrow keys move the camera; every control has a name', async () => {
    // The ring's outer edge's height on the canvas.
    const heightOf = () => page.evaluate(() => {
      const v = window.VelorixView3D;
      const ys = [];
      for (let i = 0; i < 32; i++) ys.push(v.project([Math.cos(i * Math.PI / 16), 0, Math.sin(i * Math.PI / 16)]).y);
      return Math.max(...ys) - Math.min(...ys);
    });
    const log = [];
    const cam = async () => log.push(await page.evaluate(() => window.VelorixView3D.camera));
    await view(page, 'edge');
    await cam();
    const edge = await heightOf();
    await view(page, 'tilted');
    await cam();
    const tilted = await heightOf();
    await view(page, 'above');
    await cam();
    const above = await heightOf();
    assert.ok(edge < 2 && tilted > 20 && above > tilted, JSON.stringify({ edge, tilted, above, log }));
    assert.deepEqual(log.map((c) => Math.round(c.elevation * 10) / 10), [0, 27, 89.9]);
    await view(page, 'tilted');
    await page.focus('#view3d canvas');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    const lower = await heightOf();
    assert.ok(lower < tilted * 0.75, `ArrowDown lowers the camera: ${lower} against ${tilted}`);
    const unnamed = await page.$$eval('#view3d input, #view3d button, #view3d canvas', (els) =>
      els.filter((e) => !(e.labels && e.labels.length) && !e.getAttribute('aria-label') && !e.textContent.trim())
        .map((e) => e.outerHTML));
    assert.deepEqual(unnamed, []);
  });

  await check('Full size puts the view over the whole window, Escape brings it back', async () => {
    const canvasBox = () => page.$eval('#view3d canvas', (c) => ({ w: c.clientWidth, h: c.clientHeight, vw: innerWidth, vh: innerHeight }));
    const small = await canvasBox();
    await page.click('#view3d .v3d-full');
    assert.equal(await page.evaluate(() => window.VelorixView3D.fullSize), true);
    assert.equal(await page.$eval('#view3d .v3d-full', (b) => b.getAttribute('aria-pressed')), 'true');
    const full = await canvasBox();
    assert.equal(full.w, full.vw, JSON.stringify(full));
    assert.ok(full.h > 0.75 * full.vh && full.h > 1.5 * small.h, JSON.stringify({ small, full }));
    // The view buttons stay within reach, and the picture is drawn at the
    // new size: the ring where the geometry puts it.
    const bar = await page.$eval('#view3d button[data-view="above"]', (b) => b.getBoundingClientRect().bottom);
    assert.ok(bar <= full.vh, 'the bars below the canvas are in the window');
    await view(page, 'tilted');
    const [edge, sky] = await colours(page, [[0, 0, 0.98], [0, 0, 1.1]]);
    assert.ok(lum(edge) > BACKGROUND_MAX && lum(sky) < BACKGROUND_MAX, `ring ${edge}, sky ${sky}`);
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.VelorixView3D.fullSize), false);
    assert.deepEqual(await canvasBox(), small);
  });

  await check('while the camera moves, frames are drawn at a lower pixel ratio, in full once it rests', async () => {
    const buffer = () => page.$eval('#view3d canvas', (c) => ({ w: c.width, h: c.height, cw: c.clientWidth }));
    const rest = await buffer();
    assert.equal(rest.w, rest.cw, 'a still frame in full');
    const ratio = await page.evaluate(() => window.VelorixView3D.movingRatio);
    assert.ok(ratio < 1);
    // The key and the look at the canvas in one go: the ratio is back in
    // full 200 ms after the last move.
    const moved = await page.$eval('#view3d canvas', (c) => {
      c.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
      return { w: c.width, h: c.height, cw: c.clientWidth };
    });
    assert.equal(moved.w, Math.floor(rest.cw * ratio), JSON.stringify({ rest, moved, ratio }));
    // A read-back shows a still frame, whenever it is asked for.
    assert.equal(await page.evaluate(() => window.VelorixView3D.snapshot().ratio), 1);
    await page.$eval('#view3d canvas', (c) => c.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    await page.waitForFunction((w) => document.querySelector('#view3d canvas').width === w, { timeout: 5000, polling: 20 }, rest.w);
  });

  await check('an edit of the inner radius moves the ring\'s inner edge in the 3D view', async () => {
    await view(page, 'above');
    await page.evaluate(() => window.VelorixView3D.setSun(30, 60));
    const probe = [[0.7, 0, 0]];
    const [before] = await colours(page, probe);
    assert.ok(lum(before) > BACKGROUND_MAX, 'ring at 0.7 before: ' + before);
    await edit(page, () => page.$eval('#panel .row[data-param-id="10001"] input.num', (e) => {
      e.value = '0.75';
      e.dispatchEvent(new Event('change'));
    }));
    assert.equal(await page.evaluate(() => window.VelorixView3D.settings.innerRadius), 0.75);
    const [after] = await colours(page, probe);
    assert.ok(lum(after) < BACKGROUND_MAX, 'sky at 0.7 after: ' + after);
    await edit(page, () => page.$eval('#panel .row[data-param-id="10001"] input.num', (e, v) => {
      e.value = String(v);
      e.dispatchEvent(new Event('change'));
    }, inner));
  });

  // A point of the planet's southern face, seen from below the ring, lit by
  // a sun 20° above the ring plane from the camera's side: the ray to the
  // sun from latitude -20° crosses the ring plane in the B ring, from -3°
  // inside the inner radius.
  const planetPoint = (lat) => {
    const a = lat * Math.PI / 180;
    return [0, planetRadius * Math.sin(a), planetRadius * Math.cos(a)];
  };
  const crossing = (lat) => {
    const a = lat * Math.PI / 180, e = 20 * Math.PI / 180;
    return planetRadius * (Math.cos(a) - Math.sin(a) / Math.tan(e));
  };
  const setOpacity = (v) => page.$eval('#v3d-opacity', (e, x) => { e.value = String(x); e.dispatchEvent(new Event('input')); }, v);

  await check('the ring shadows the planet as much as its opacity', async () => {
    assert.ok(crossing(-3) < inner && crossing(-20) > inner + 0.05 && crossing(-20) < 1, [crossing(-3), crossing(-20)].join());
    await page.evaluate(() => { window.VelorixView3D.setSun(0, 20); window.VelorixView3D.setView('unlit', 0); });
    const measure = async () => {
      const [open, behind] = await colours(page, [planetPoint(-3), planetPoint(-20)]);
      // Lambert's cosine for each, so that only the shadow differs.
      return lum(behind) / Math.cos(40 * Math.PI / 180) / (lum(open) / Math.cos(23 * Math.PI / 180));
    };
    await setOpacity(1);
    const opaque = await measure();
    await setOpacity(0);
    const clear = await measure();
    assert.ok(opaque < 0.25, 'behind an opaque ring: ' + opaque);
    assert.ok(clear > 0.7, 'behind a clear ring: ' + clear);
  });

  await check('from the unlit side the ring is darker than from the lit side', async () => {
    await setOpacity(0.85);
    await page.evaluate(() => window.VelorixView3D.setSun(90, 20));
    const strip = await stripLuminance(page);
    const radii = strip.map((_, i) => texelRadius(i, strip.length, inner));
    const { bright } = extremes(strip, radii, inner, 1, 0.02);
    // Towards the camera at azimuth 0 and the sun at 90, clear of the planet.
    const probe = [[bright.at * Math.sin(Math.PI / 3), 0, bright.at * Math.cos(Math.PI / 3)]];
    await page.evaluate(() => window.VelorixView3D.setView('tilted', 0));
    const [lit] = await colours(page, probe);
    await page.evaluate(() => window.VelorixView3D.setView('unlit', 0));
    const [unlit] = await colours(page, probe);
    assert.ok(lum(lit) > 40 && linear(unlit) < 0.35 * linear(lit), `lit ${lit}, unlit ${unlit}`);
  });

  await check('the planet is set in one place, beside the 3D view, and Save preset keeps what it shows', async () => {
    const fields = await page.$$eval('input', (els) => els.filter((e) => {
      const name = e.getAttribute('aria-label') || (e.labels && e.labels[0] && e.labels[0].textContent) || '';
      return /planet (radius|colou?r)/i.test(name);
    }).map((e) => ({ id: e.id, inView: !!e.closest('#view3d') })));
    assert.deepEqual(fields, [
      { id: 'planet-radius-range', inView: true }, { id: 'planet-radius', inView: true },
      { id: 'planet-colour', inView: true }]);
    const scene = () => page.evaluate(() => fetch('/api/params').then((r) => r.json()).then((p) => p.scene));
    const saved = () => page.evaluate(() => fetch('/api/preset').then((r) => r.json()).then((p) => p.scene));
    await edit(page, () => page.$eval('#planet-radius', (e) => { e.value = '0.3125'; e.dispatchEvent(new Event('change')); }));
    await page.waitForFunction(() => window.VelorixView3D.settings.planetRadius === 0.3125, { timeout: 5000, polling: 20 });
    assert.equal((await scene()).planet_radius, 0.3125);
    assert.equal((await saved()).planet_radius, 0.3125);
    await edit(page, () => page.$eval('#planet-colour', (e) => { e.value = '#336699'; e.dispatchEvent(new Event('input')); }));
    await page.waitForFunction(() => window.VelorixView3D.settings.planetColor[0] === 0.2, { timeout: 5000, polling: 20 });
    assert.deepEqual((await saved()).planet_colour, [0.2, 0.4, 0.6]);
    assert.deepEqual(await page.evaluate(() => window.VelorixView3D.settings.planetColor), [0.2, 0.4, 0.6]);
    // A preset puts its own planet back into the field and the view.
    await edit(page, () => page.evaluate(() => { document.getElementById('preset-name').value = 'saturn'; document.getElementById('preset-load').click(); }));
    const back = await scene();
    assert.equal(back.planet_radius, 60268 / 136780, "Saturn's planet against the A ring's outer edge");
    assert.equal(Number(await page.$eval('#planet-radius', (e) => e.value)), back.planet_radius);
    await page.waitForFunction((r) => window.VelorixView3D.settings.planetRadius === r, { timeout: 5000, polling: 20 }, back.planet_radius);
  });

  await check('a scene block sets the planet; values that are not numbers are ignored', async () => {
    const before = await page.evaluate(() => window.VelorixView3D.settings);
    const ignored = await page.evaluate(() => {
      const v = window.VelorixView3D;
      for (const bad of [null, 7, 'x', { planet_radius: 'nan' }, { planet_radius: -1 }, { planet_radius: null },
        { planet_color: [1, 'x', 0] }, { planet_color: [1, 0] }, { planet_color: [null, 0, 0] }]) {
        v.applyScene(bad);
      }
      return v.settings;
    });
    assert.deepEqual(ignored, before);
    await page.evaluate(() => { window.VelorixView3D.setView('tilted', 0); window.VelorixView3D.setSun(0, 30); });
    // Beside the planet's centre, inside the ring's inner edge.
    const rim = [planetRadius * 0.85, planetRadius * 0.1, 0];
    const [was] = await colours(page, [rim]);
    await page.evaluate(() => window.VelorixView3D.applyScene({ planet_radius: 0.25, planet_color: [0.9, 0.1, 0.1] }));
    const now = await page.evaluate(() => window.VelorixView3D.settings);
    assert.equal(now.planetRadius, 0.25);
    assert.deepEqual(now.planetColor, [0.9, 0.1, 0.1]);
    assert.deepEqual(await page.evaluate(() => window.VelorixView3D.sceneBlock()),
      { planet_radius: 0.25, planet_color: [0.9, 0.1, 0.1] });
    const [centre, gone] = await colours(page, [[0, 0.2, 0], rim]);
    assert.ok(lum(was) > 40, 'the planet was there: ' + was);
    assert.ok(lum(gone) < BACKGROUND_MAX, 'a smaller planet leaves the sky: ' + gone);
    assert.ok(centre[0] > 2 * centre[1] && centre[0] > 60, 'a red planet: ' + centre);
    await page.evaluate((b) => window.VelorixView3D.applyScene({ planet_radius: b.planetRadius, planet_color: b.planetColor }), before);
  });

  await check('a preset file\'s scene block reaches the view when the server takes the file, and only then', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'velorix-view3d-'));
    try {
      const innerNow = () => page.evaluate(() => window.velorix.lastState.params.find((p) => p.id === 10001).value);
      const before = await page.evaluate(() => window.VelorixView3D.settings);
      const upload = async (name, preset) => {
        const file = path.join(dir, name);
        writeFileSync(file, JSON.stringify(preset));
        const edits = await page.evaluate(() => window.velorix.stats.edits);
        await (await page.$('#preset-file')).uploadFile(file);
        await page.waitForFunction((n) => window.velorix.stats.edits > n && !window.velorix.busy(),
          { timeout: 15000, polling: 20 }, edits);
      };
      // A file the server refuses (a parameter that does not exist) changes nothing.
      await upload('bad.json', { set: { RINGS_NO_SUCH: 1 }, scene: { planet_radius: 0.2 } });
      assert.deepEqual(await page.evaluate(() => window.VelorixView3D.settings), before);
      // A good one: its scene block goes with it when the server took the
      // file (its inner radius is the scene's), and stays out when not.
      await upload('good.json', { set: { RINGS_INNER_RADIUS: 0.61 }, scene: { planet_radius: 0.3, planet_color: [0.2, 0.3, 0.9] } });
      const took = (await innerNow()) === 0.61;
      const after = await page.evaluate(() => window.VelorixView3D.settings);
      if (took) {
        assert.equal(after.planetRadius, 0.3);
        assert.deepEqual(after.planetColor, [0.2, 0.3, 0.9]);
      } else {
        assert.deepEqual(after, before);
      }
      await page.evaluate((b) => window.VelorixView3D.applyScene({ planet_radius: b.planetRadius, planet_color: b.planetColor }), before);
      await edit(page, () => page.evaluate(() => { document.getElementById('preset-name').value = 'saturn'; document.getElementById('preset-load').click(); }));
      assert.equal(await innerNow(), inner);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  await check('with the alpha copy, the planet is seen through the C ring', async () => {
    // A green planet behind the near side of the C ring, lit from the
    // camera's side but from below the ring plane, so that no ring shadows
    // that part of the planet.
    await page.evaluate(() => {
      window.VelorixView3D.setView('tilted', 0);
      window.VelorixView3D.update({ planetColor: [0.1, 0.9, 0.1] });
      window.VelorixView3D.setSun(0, -25);
    });
    await page.$eval('#v3d-opacity', (e) => { e.value = '1'; e.dispatchEvent(new Event('input')); });
    const point = await page.evaluate((r) => {
      const v = window.VelorixView3D;
      return v.project([0, 0, r]);
    }, inner + 0.03);
    // That point is in front of the planet: the planet's silhouette covers it.
    const onPlanet = await page.evaluate((r, pr) => {
      const v = window.VelorixView3D;
      const c = v.project([0, 0, 0]), top = v.project([0, pr, 0]);
      const p = v.project([0, 0, r]);
      return Math.hypot(p.x - c.x, p.y - c.y) < 0.9 * Math.abs(top.y - c.y);
    }, inner + 0.03, planetRadius);
    assert.ok(onPlanet, 'the probe is not over the planet');
    const green = (c) => c[1] - (c[0] + c[2]) / 2;
    const opaque = (await page.evaluate((p) => window.VelorixView3D.readPixels([p], 1), point))[0];
    const before = await previewCount(page);
    await page.click('#panel .row[data-param-id="10025"] button');
    await settle(page, before + 1);
    await page.waitForFunction(() => window.VelorixView3D.settings.hasAlpha && /alpha=1/.test(window.VelorixView3D.textureUrl),
      { timeout: 15000, polling: 20 });
    const through = (await page.evaluate((p) => window.VelorixView3D.readPixels([p], 1), point))[0];
    assert.ok(green(opaque) < 15, 'an opaque ring hides the planet: ' + opaque);
    assert.ok(green(through) > green(opaque) + 25, `seen through: ${through}, opaque: ${opaque}`);
  });

  await check('the page raised no script or shader error', async () => {
    assert.deepEqual(errors, []);
  });
} finally {
  await closeBrowser(browser);
  await stopServer(server);
}
process.exit(exitCode());
