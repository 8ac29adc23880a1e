// The live preview page in a real browser against the real module:
// greying, the alpha button, byte-identical previews, the copied command
// line and preset round trips.
//   node serve_test.mjs --tool build/bin/velorix-render [--deps DIR] [--chromium PATH]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { strict as assert } from 'node:assert';

import {
  check, closeBrowser, exitCode, fail, openBrowser, parseArgs, previewCount, settle, startServer, stopServer,
} from './serve_lib.mjs';

const args = parseArgs(process.argv);
const work = mkdtempSync(path.join(tmpdir(), 'velorix-browser-'));
// The enabling rules, written out per state of the two modes and the band
// switch as the editor offers them: the ids enabled besides those always
// enabled and the two material items.
const ALWAYS = [10001, 10003, 10009, 10011, 10012, 10013];
const STATES = [
  { name: 'single colour', cm: 0, gm: 1, gen: false, on: [10000, 10002, 10004, 10005, 10007, 10014, 10015, 10016] },
  { name: 'gradient by density', cm: 1, gm: 1, gen: false, on: [10002, 10004, 10005, 10006, 10007, 10008, 10010, 10016] },
  { name: 'gradient by radius', cm: 1, gm: 0, gen: false, on: [10006, 10010, 10022] },
  { name: 'generated bands', cm: 1, gm: 0, gen: true, on: [10006, 10010, 10019, 10020, 10021, 10022, 10023, 10024] },
];
const MATERIAL = [10017, 10025];

// Per parameter row of a panel: {id: 'enabled' | 'disabled' | 'mixed'} from
// the controls the page shows.
function rowStates(page, panel = '#panel') {
  return page.$$eval(panel + ' .row', (rows) => Object.fromEntries(rows.map((r) => {
    const controls = [...r.querySelectorAll('input, select, button')];
    const off = controls.filter((c) => c.disabled).length;
    return [r.dataset.paramId, off === 0 ? 'enabled' : off === controls.length ? 'disabled' : 'mixed'];
  })));
}

async function act(page, fn) {
  const before = await previewCount(page);
  await fn();
  await settle(page, before + 1);
}

async function selectParam(page, id, value) {
  await act(page, () => page.select(`#panel .row[data-param-id="${id}"] select`, String(value)));
}

async function setCheckbox(page, id, on) {
  const box = `#panel .row[data-param-id="${id}"] input[type=checkbox]`;
  if ((await page.$eval(box, (b) => b.checked)) !== on) await act(page, () => page.click(box));
}

async function typeValue(page, selector, text) {
  await act(page, async () => {
    await page.$eval(selector, (e, t) => {
      e.value = t;
      e.dispatchEvent(new Event('change'));
    }, text);
  });
}

function lastPreview(page) {
  return page.evaluate(() => Array.from(window.velorix.lastPreview)).then((a) => Buffer.from(a));
}

function render(extra, out) {
  execFileSync(args.tool, ['render', '-q', ...extra, '-o', out]);
  return readFileSync(out);
}

// A PNG without its iTXt chunks: the image and every other chunk, without the
// settings text, which names the edits a file was made with (a preset's
// alpha block, or the --alpha-set list the page's command line gives).
function withoutText(png) {
  const parts = [png.subarray(0, 8)];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const end = at + 12 + length;
    if (png.toString('latin1', at + 4, at + 8) !== 'iTXt') parts.push(png.subarray(at, end));
    at = end;
  }
  return Buffer.concat(parts);
}

// Runs the page's command line as a shell would, with the tool's path and
// a file of ours in place of velorix.png.
function runCommand(command, out) {
  assert.match(command, /^velorix-render render /);
  assert.match(command, / -o velorix\.png$/);
  const line = command.replace(/^velorix-render /, "'" + args.tool + "' ").replace(/ -o velorix\.png$/, ` -o '${out}' -q`);
  execFileSync('bash', ['-c', line]);
  return readFileSync(out);
}

function rawGet(port, headers) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: '/api/params', headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

// Two render threads: a 4096² render then shades for long enough to be
// left mid-way by its client.
const server = await startServer(args.tool, ['--threads', '2']);
const browser = await openBrowser(args);
try {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.setViewport({ width: 1300, height: 1000 });
  await page.goto(server.url);
  await settle(page, 1);

  await check('greying follows the enabling rules in every state the editor offers', async () => {
    for (const s of STATES) {
      await selectParam(page, 10009, s.cm);
      if (s.cm === 1) await selectParam(page, 10010, s.gm);
      if (s.cm === 1 && s.gm === 0) await setCheckbox(page, 10022, s.gen);
      const states = await rowStates(page);
      const ids = Object.keys(states).map(Number);
      assert.equal(ids.length, 25, 'one row per parameter');
      for (const id of ids) {
        const want = ALWAYS.includes(id) || MATERIAL.includes(id) || s.on.includes(id) ? 'enabled' : 'disabled';
        assert.equal(states[id], want, `${s.name}: parameter ${id}`);
      }
    }
  });

  await check('colour mode 0 keeps the greyed gradient and its value', async () => {
    await selectParam(page, 10009, 0);
    const st = await page.evaluate(() => window.velorix.lastState.params.find((p) => p.id === 10006));
    assert.equal(st.enabled, false);
    assert.equal(st.value.length, 6, 'the default gradient keeps its six knots');
  });

  await check('render engine 7 greys out the two material items', async () => {
    await typeValue(page, '#engine', '7');
    let states = await rowStates(page);
    for (const id of MATERIAL) assert.equal(states[id], 'disabled', `engine 7: ${id}`);
    assert.equal(states[10000], 'enabled', 'the colour stays as colour mode 0 says');
    await typeValue(page, '#engine', '1023342');
    states = await rowStates(page);
    for (const id of MATERIAL) assert.equal(states[id], 'enabled', `engine 1023342: ${id}`);
    await typeValue(page, '#engine', '0');
  });

  await check('the placement decides the two material items', async () => {
    const cases = [['alpha', 'disabled', 'disabled'], ['none', 'disabled', 'enabled'],
      ['colour-layer', 'enabled', 'enabled'], ['colour', 'enabled', 'enabled']];
    for (const [placement, flag, button] of cases) {
      await act(page, () => page.select('#placement', placement));
      const states = await rowStates(page);
      assert.equal(states[10017], flag, `${placement}: 10017`);
      assert.equal(states[10025], button, `${placement}: 10025`);
    }
  });

  await check('another tab sees the shared scene change', async () => {
    const other = await browser.newPage();
    await other.goto(server.url);
    await settle(other, 1);
    await typeValue(page, '#panel .row[data-param-id="10012"] input.num', '1.25');
    await other.waitForFunction(() => window.velorix.lastState.params.find((p) => p.id === 10012).value === 1.25,
      { timeout: 5000 });
    await other.close();
    await typeValue(page, '#panel .row[data-param-id="10012"] input.num', '1');
  });

  await check('the preview is the file velorix-render render writes', async () => {
    await page.select('#preset-name', 'saturn');
    await act(page, () => page.click('#preset-load'));
    await typeValue(page, '#panel .row[data-param-id="10001"] input.num', '0.6');
    const shown = await lastPreview(page);
    const file = render(['--preset', 'saturn', '--set', 'inner_radius=0.6', '--size', '512'], path.join(work, 'a.png'));
    assert.ok(shown.equals(file), `page ${shown.length} bytes, file ${file.length} bytes`);
  });

  async function copiedCommand() {
    await page.$eval('#dl-size', (e) => { e.value = '512'; });
    await page.select('#dl-format', 'png');
    await page.$eval('#dl-samples', (e) => { e.value = '1'; });
    await page.click('#copy-command');
    await page.waitForFunction(() => document.getElementById('command').value.startsWith('velorix-render'));
    const command = await page.$eval('#command', (e) => e.value);
    await page.$eval('#command', (e) => { e.value = ''; });
    return command;
  }

  await check('the copied command line reproduces the preview', async () => {
    const command = await copiedCommand();
    const shown = await lastPreview(page);
    assert.ok(runCommand(command, path.join(work, 'b.png')).equals(shown), command);
  });

  await check('the alpha button gives an RGBA preview and a second panel', async () => {
    await act(page, () => page.click('#panel .row[data-param-id="10025"] button'));
    const shown = await lastPreview(page);
    assert.equal(shown.toString('latin1', 12, 16), 'IHDR');
    assert.equal(shown[25], 6, 'PNG colour type 6 (RGBA)');
    assert.equal(await page.$eval('#copy-panel', (e) => e.hidden), false);
    const copy = await rowStates(page, '#copy-panel');
    assert.equal(copy[10025], 'disabled', "the copy's own button: it is the alpha channel's shader");
    assert.equal(copy[10017], 'disabled');
    // An edit of the copy alone, then the command line with --alpha-set.
    await typeValue(page, '#copy-panel .row[data-param-id="10003"] input.num', '0.2');
    const command = await copiedCommand();
    assert.match(command, / --alpha /);
    assert.match(command, /--alpha-set brightness=0\.2 /);
    const after = await lastPreview(page);
    assert.ok(runCommand(command, path.join(work, 'c.png')).equals(after), command);
    const direct = render(['--preset', 'saturn', '--set', 'inner_radius=0.6', '--alpha',
      '--alpha-set', 'brightness=0.2', '--size', '512'], path.join(work, 'd.png'));
    assert.ok(withoutText(after).equals(withoutText(direct)));
    assert.ok(!withoutText(after).equals(after), 'the preview keeps its settings');
  });

  await check('a saved preset loads back to the same parameters', async () => {
    await typeValue(page, '#panel .row[data-param-id="10012"] input.num', '1.7');
    const saved = await page.evaluate(() => fetch('/api/preset').then((r) => r.text()));
    const before = await page.evaluate(() => window.velorix.lastState.params.map((p) => [p.id, p.value]));
    await selectParam(page, 10009, 0);
    await typeValue(page, '#panel .row[data-param-id="10012"] input.num', '3');
    const file = path.join(work, 'preset.json');
    writeFileSync(file, saved);
    const input = await page.$('#preset-file');
    await act(page, () => input.uploadFile(file));
    const after = await page.evaluate(() => window.velorix.lastState.params.map((p) => [p.id, p.value]));
    assert.deepEqual(after, before);
    // The same file on the command line gives the page's image.
    const shownRgb = await page.evaluate(async () => {
      const r = await fetch('/api/render?size=256&alpha=0');
      return Array.from(new Uint8Array(await r.arrayBuffer()));
    });
    assert.ok(Buffer.from(shownRgb).equals(render(['--preset', file, '--size', '256'], path.join(work, 'e.png'))));
  });

  await check('a bad value answers the one-line message and changes nothing', async () => {
    await typeValue(page, '#panel .row[data-param-id="10001"] input.num', 'abc');
    const text = await page.$eval('#status', (e) => e.textContent);
    assert.match(text, /bad value 'abc' for RINGS_INNER_RADIUS \(float\)/);
    const v = await page.evaluate(() => window.velorix.lastState.params.find((p) => p.id === 10001).value);
    assert.equal(v, 0.6);
  });

  await check('requests naming another origin are refused', async () => {
    assert.equal(await rawGet(server.port, { Host: `127.0.0.1:${server.port}` }), 200);
    assert.equal(await rawGet(server.port, { Host: `localhost:${server.port}` }), 200);
    assert.equal(await rawGet(server.port, { Host: `rebound.example:${server.port}` }), 403);
    assert.equal(await rawGet(server.port, { Host: `127.0.0.1:${server.port}`, Origin: 'http://rebound.example' }), 403);
  });

  await check('a client that leaves mid-render stops it', async () => {
    const status = () => fetch(server.url + 'api/status').then((r) => r.json());
    const before = await status();
    const req = http.get({ host: '127.0.0.1', port: server.port, path: '/api/render?size=4096' });
    req.on('error', () => {});
    await new Promise((r) => setTimeout(r, 300));
    req.destroy();
    const t0 = Date.now();
    let after = before;
    while (after.cancelled === before.cancelled && after.renders === before.renders && Date.now() - t0 < 20000) {
      await new Promise((r) => setTimeout(r, 50));
      after = await status();
    }
    assert.equal(after.cancelled, before.cancelled + 1, JSON.stringify(after));
    assert.equal(after.renders, before.renders, 'the render did not run to its end');
  });

  await check('the page raised no script error', async () => {
    assert.deepEqual(errors, []);
  });

  if (process.env.VELORIX_SCREENSHOT) {
    await page.screenshot({ path: process.env.VELORIX_SCREENSHOT });
  }
} finally {
  await closeBrowser(browser);
  const code = await stopServer(server);
  if (code !== 0) {
    fail(`Ctrl-C stops the server cleanly: exit ${code}\n${server.stderr()}`);
  } else {
    console.log('ok   Ctrl-C stops the server cleanly');
  }
  rmSync(work, { recursive: true, force: true });
}
process.exit(exitCode());
