// Measures the preview page's 3D view in headless Chromium on software
// WebGL (SwiftShader):
//  - from an edit (a slider's input event) to the 3D view drawn with the new
//    ring texture, beside the flat 512x512 preview's time for the same
//    edits: the default scene and Saturn with the alpha copy, 30 edits each
//    (--edits N), p50 and p90;
//  - frames a second while orbiting with the view at full size, its canvas
//    1280x720: a real mouse drag on the canvas, and an orbit by arrow keys
//    sent every animation frame (the most the view can draw), 3 s each
//    (--seconds S), with the view's lower pixel ratio while moving and in
//    full; p50 and p90 of the frame-to-frame times.
// Prints the machine's load average before and after.
// Usage (after the browser tests' npm ci, which the ctest fixture does):
//   node bench/view3d_measure.mjs --tool build/bin/velorix-render \
//        --deps build/tests/browser/node-deps [--chromium /usr/bin/chromium]
import { readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {
  closeBrowser, openBrowser, parseArgs, settle, startServer, stopServer,
} from '../tests/browser/serve_lib.mjs';

const args = parseArgs(process.argv);
for (const key of ['tool', 'deps']) if (args[key]) args[key] = path.resolve(args[key]);
const edits = Number(args.edits || 30);
const seconds = Number(args.seconds || 3);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const fmt = (xs) => `p50 ${pct(xs, 0.5).toFixed(1)} ms, p90 ${pct(xs, 0.9).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;

console.log(`machine: ${os.cpus().length} cores, load average ${load()}`);

async function withPage(serverArgs, fn) {
  const server = await startServer(args.tool, serverArgs);
  const browser = await openBrowser(args, ['--enable-unsafe-swiftshader', '--use-angle=swiftshader']);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1440, height: 1100 });
    await page.goto(server.url);
    await settle(page, 1);
    await page.waitForFunction(() => window.velorix.stats.shown3d.length > 0, { polling: 10 });
    await fn(page);
  } finally {
    await closeBrowser(browser);
    await stopServer(server);
  }
}

// Single edits of the inner radius slider, spaced apart; per edit, the time
// to the flat preview and to the 3D view drawn.
async function measureEdits(page, name, from, step) {
  const slider = '#panel .row[data-param-id="10001"] input[type=range]';
  const flat = [], view = [];
  for (let i = 0; i < edits; i++) {
    const before = await page.evaluate(() => [window.velorix.stats.shown.length, window.velorix.stats.shown3d.length]);
    await page.$eval(slider, (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input')); }, from + step * (i % 20));
    await page.waitForFunction((n) => window.velorix.stats.shown.length > n[0] &&
      window.velorix.stats.shown3d.length > n[1] && !window.velorix.busy(), { polling: 5 }, before);
    flat.push(await page.evaluate(() => window.velorix.stats.shown.at(-1).editToShownMs));
    view.push(await page.evaluate(() => window.velorix.stats.shown3d.at(-1)));
    await sleep(150);
  }
  console.log(`${name}: edit -> 3D view drawn: ${fmt(view)}; edit -> 512x512 flat preview: ${fmt(flat)} (${edits} edits)`);
}

// The 3D view at full size, the window sized so that its canvas is
// 1280x720 CSS pixels at a device pixel ratio of 1; orbits drawn at the
// view's moving pixel ratio (its default) and in full.
async function measureOrbit(page) {
  await page.$eval('#view3d .v3d-full', (b) => b.click());
  let size = null;
  for (let i = 0; i < 4; i++) {
    const c = await page.$eval('#view3d canvas', (e) => ({ w: e.clientWidth, h: e.clientHeight }));
    if (c.w === 1280 && c.h === 720) break;
    const vp = page.viewport();
    await page.setViewport({ width: vp.width + 1280 - c.w, height: vp.height + 720 - c.h });
    await sleep(200);
  }
  await page.click('#view3d button[data-view="tilted"]');
  await sleep(300);
  size = await page.evaluate(() => {
    window.VelorixView3D.snapshot();  // a still frame
    const c = document.querySelector('#view3d canvas');
    return `${c.clientWidth}x${c.clientHeight} CSS px, ${c.width}x${c.height} still`;
  });
  const moving = await page.evaluate(() => window.VelorixView3D.movingRatio);
  for (const ratio of [moving, 1]) {
    await page.evaluate((r) => { window.VelorixView3D.movingRatio = r; }, ratio);
    const drawn = `at ${size}, drawn at ${ratio} of it while moving`;
    await orbit(page, drawn);
  }
  await page.evaluate((r) => { window.VelorixView3D.movingRatio = r; }, moving);
}

async function orbit(page, drawn) {
  const frames = () => page.evaluate(() => window.VelorixView3D.stats.frames);
  const box = await (await page.$('#view3d canvas')).boundingBox();

  // A mouse drag, back and forth across the canvas.
  let f0 = await frames();
  let i0 = await page.evaluate(() => window.VelorixView3D.stats.frameTimes.length);
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.7);
  await page.mouse.down();
  const t0 = Date.now();
  let moves = 0;
  while (Date.now() - t0 < seconds * 1000) {
    const x = box.x + box.width * (0.3 + 0.4 * Math.abs(Math.sin(moves / 40)));
    await page.mouse.move(x, box.y + box.height * 0.7);
    moves++;
    await sleep(8);
  }
  await page.mouse.up();
  let dt = (Date.now() - t0) / 1000;
  let times = await page.evaluate((i) => window.VelorixView3D.stats.frameTimes.slice(i + 1), i0);
  console.log(`orbit by mouse drag ${drawn}: ${((await frames() - f0) / dt).toFixed(1)} frames a second ` +
    `(${moves} mouse moves in ${dt.toFixed(2)} s); frame to frame ${fmt(times)}`);
  await sleep(400);

  // Arrow keys, one each animation frame: the view's own limit.
  i0 = await page.evaluate(() => window.VelorixView3D.stats.frameTimes.length);
  const spin = await page.evaluate(async (ms) => {
    const c = document.querySelector('#view3d canvas');
    const start = window.VelorixView3D.stats.frames;
    const t = performance.now();
    while (performance.now() - t < ms) {
      c.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    }
    return { frames: window.VelorixView3D.stats.frames - start, ms: performance.now() - t };
  }, seconds * 1000);
  times = await page.evaluate((i) => window.VelorixView3D.stats.frameTimes.slice(i + 1), i0);
  console.log(`orbit by arrow keys ${drawn}: ${(spin.frames / spin.ms * 1000).toFixed(1)} frames a second; ` +
    `frame to frame ${fmt(times)}`);
  await sleep(400);
}

await withPage([], async (page) => {
  await measureEdits(page, 'default scene', 0.1, 0.01);
  await measureOrbit(page);
});
await withPage(['--preset', 'saturn'], async (page) => {
  const before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#panel .row[data-param-id="10025"] button');
  await settle(page, before + 1);
  await page.waitForFunction(() => window.VelorixView3D.settings.hasAlpha, { polling: 10 });
  await measureEdits(page, 'saturn with alpha', 0.5, 0.003);
  await measureOrbit(page);
});
console.log(`load average after: ${load()}`);
