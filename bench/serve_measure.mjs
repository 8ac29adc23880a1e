// Measures the live preview's goals in headless Chromium and over HTTP:
//  - from an edit's input event to the load event of the first (128x128)
//    and of the new 512x512 preview in the page (single edits, spaced
//    apart), median, 90th percentile and largest, in the default scene and
//    in Saturn with its alpha channel, and the p50 of each step between;
//    and the time to re-show one answer;
//  - fresh previews a second while a slider is dragged (input events at
//    60 Hz for 3 s), and how long after the drag stops the last one shows;
//  - the server's resident memory (VmRSS) over 1,000 edits and 1,000 renders.
// Usage (after the browser tests' npm ci, which the ctest fixture does):
//   node bench/serve_measure.mjs --tool build/bin/velorix-render \
//        --deps build/tests/browser/node-deps [--chromium /usr/bin/chromium] [--rss-size 512]
//        [--no-view3d 1]   (the page without its 3D view, to see the view's share)
import { readFileSync } from 'node:fs';

import {
  closeBrowser, openBrowser, parseArgs, settle, startServer, stopServer,
} from '../tests/browser/serve_lib.mjs';

const args = parseArgs(process.argv);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];
const rssKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

const server = await startServer(args.tool);
// Software WebGL by name, as the 3D view's tests and measurements ask for
// it: the page's 3D view draws on each edit too, and Chromium's fallback
// without these switches draws its frame three times slower (a 391x219
// frame kept the main thread 25 to 30 ms in the compositor's read-back,
// against 10 to 15 ms).
const browser = await openBrowser(args, ['--enable-unsafe-swiftshader', '--use-angle=swiftshader']);
try {
  const page = await browser.newPage();
  if (args['no-view3d']) {
    await page.evaluateOnNewDocument(() =>
      Object.defineProperty(window, 'VelorixView3D', { get: () => undefined, set: () => {} }));
  }
  await page.setViewport({ width: 1300, height: 1000 });
  await page.goto(server.url);
  await settle(page, 1);
  const slider = '#panel .row[data-param-id="10001"] input[type=range]';

  // Single edits: one slider step, then wait for its preview; from the
  // input event to the load event of the first (128x128) image and of the
  // full 512x512 one, in the default scene and in Saturn with its alpha
  // channel (88 knots, two panels, RGBA).
  const singleEdits = async (label) => {
    const first = [];
    const full = [];
    const steps = [];
    for (let i = 0; i < 30; i++) {
      const before = await page.evaluate(() => window.velorix.stats.shown.length);
      await page.$eval(slider, (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input')); }, 0.1 + 0.01 * i);
      await page.waitForFunction((n) => window.velorix.stats.shown.length > n && !window.velorix.busy(),
        { polling: 5 }, before);
      const shown = await page.evaluate(() => window.velorix.stats.shown.at(-1));
      first.push(shown.editToFirstMs);
      full.push(shown.editToShownMs);
      steps.push(shown);
      await sleep(150);
    }
    const line = (xs) => `p50 ${pct(xs, 0.5).toFixed(1)} ms, p90 ${pct(xs, 0.9).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
    console.log(`${label}: edit -> first 128x128 image: ${line(first)}`);
    console.log(`${label}: edit -> 512x512 image:       ${line(full)} (30 edits)`);
    // Where the time goes: p50 of each step's time from the edit, and of
    // the server's own render times.
    const p50 = (f) => pct(steps.map(f), 0.5).toFixed(1);
    console.log(`${label}: p50 from the edit: answer shown ${p50((x) => x.phases.answered)}, ` +
      `128x128 fetched ${p50((x) => x.phases.firstFetched)}, shown ${p50((x) => x.editToFirstMs)}, ` +
      `512x512 fetched ${p50((x) => x.phases.fullFetched)}, shown ${p50((x) => x.editToShownMs)} ms; ` +
      `server renders 128x128 ${p50((x) => x.firstServerMs)}, 512x512 ${p50((x) => x.serverMs)} ms`);
    return full;
  };
  await singleEdits('default scene');
  // A re-shown answer: the time show() takes for the whole parameter list.
  const showMs = async () => page.evaluate(() => {
    const s = window.velorix.lastState;
    const t0 = performance.now();
    for (let i = 0; i < 20; i++) window.velorix.show(s, true);
    return (performance.now() - t0) / 20;
  });
  console.log(`default scene: re-showing one answer ${(await showMs()).toFixed(2)} ms`);
  await page.select('#preset-name', 'saturn');
  let before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#preset-load');
  await settle(page, before + 1);
  before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#panel .row[data-param-id="10025"] button');
  await settle(page, before + 1);
  await sleep(1000);
  await settle(page);
  await singleEdits('saturn with alpha');
  console.log(`saturn with alpha: re-showing one answer ${(await showMs()).toFixed(2)} ms`);
  await page.select('#preset-name', 'banded');
  before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#preset-load');
  await settle(page, before + 1);

  // A drag: input events at 60 Hz for 3 s, in the page's own timer.
  const drag = await page.evaluate(async (sel) => {
    const e = document.querySelector(sel);
    const start = window.velorix.stats.previews + window.velorix.stats.small;
    const startFull = window.velorix.stats.previews;
    const t0 = performance.now();
    let i = 0;
    while (performance.now() - t0 < 3000) {
      e.value = String(0.2 + 0.3 * Math.abs(Math.sin(i++ / 20)));
      e.dispatchEvent(new Event('input'));
      await new Promise((r) => setTimeout(r, 16));
    }
    const dragMs = performance.now() - t0;
    const during = window.velorix.stats.previews + window.velorix.stats.small - start;
    const full = window.velorix.stats.previews - startFull;
    while (window.velorix.busy()) await new Promise((r) => setTimeout(r, 2));
    return { dragMs, during, full, events: i, tailMs: performance.now() - t0 - dragMs };
  }, slider);
  console.log(`drag: ${drag.events} input events in ${(drag.dragMs / 1000).toFixed(2)} s, ` +
    `${drag.during} fresh previews shown (${(drag.during / drag.dragMs * 1000).toFixed(1)} a second, ` +
    `${drag.full} of them 512x512); ` +
    `the last preview ${drag.tailMs.toFixed(0)} ms after the drag stopped`);
} finally {
  await closeBrowser(browser);
}

// Memory: edits and renders straight over HTTP, after a warm-up.
const size = Number(args['rss-size'] || 512);
const post = (url, body) => fetch(server.url + url.slice(1), { method: 'POST', body: JSON.stringify(body) });
const renderOnce = async () => (await fetch(`${server.url}api/render?size=${size}`)).arrayBuffer();
for (let i = 0; i < 50; i++) { await post('/api/set', { name: 'gamma', value: 1 + i / 100 }); await renderOnce(); }
const pid = server.child.pid;
const rss0 = rssKiB(pid);
let peak = rss0;
const t0 = Date.now();
for (let i = 0; i < 1000; i++) {
  const r = await post('/api/set', { name: i % 2 ? 'gamma' : 'inner_radius', value: 0.5 + (i % 50) / 100 });
  await r.arrayBuffer();
  await renderOnce();
  if (i % 50 === 49) peak = Math.max(peak, rssKiB(pid));
  if (i % 250 === 249) console.log(`  after ${i + 1}: ${(rssKiB(pid) / 1024).toFixed(1)} MiB`);
}
const rss1 = rssKiB(pid);
console.log(`RSS over 1000 edits and 1000 ${size}x${size} renders (${((Date.now() - t0) / 1000).toFixed(1)} s): ` +
  `${(rss0 / 1024).toFixed(1)} MiB after warm-up, ${(rss1 / 1024).toFixed(1)} MiB after, ` +
  `peak ${(peak / 1024).toFixed(1)} MiB (${((rss1 / rss0 - 1) * 100).toFixed(1)}% change)`);
await stopServer(server);
