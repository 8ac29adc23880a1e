// Shared pieces of the browser tests and the preview measurements: start
// velorix-render serve on a free port, open its page in headless Chromium
// (Debian's, through puppeteer-core), wait for the page to settle.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';

export function parseArgs(argv) {
  const args = { chromium: '/usr/bin/chromium', deps: path.dirname(new URL(import.meta.url).pathname) };
  for (let i = 2; i < argv.length; i += 2) args[argv[i].replace(/^--/, '')] = argv[i + 1];
  if (!args.tool) throw new Error('usage: --tool PATH/velorix-render [--deps DIR] [--chromium PATH]');
  // Paths given relative to the caller's directory, as a shell user writes
  // them; createRequire takes absolute ones only. A bare tool name stays a
  // PATH lookup.
  for (const key of ['tool', 'deps', 'chromium', 'out']) {
    if (args[key] && (key !== 'tool' || args[key].includes(path.sep))) args[key] = path.resolve(args[key]);
  }
  return args;
}

// The server on a port the system picks (or on port); resolves once it
// serves.
export function startServer(tool, extra = [], port = 0) {
  return new Promise((resolve, reject) => {
    const child = spawn(tool, ['serve', '--port', String(port), ...extra], { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    const timer = setTimeout(() => reject(new Error('server did not start: ' + err)), 15000);
    child.stderr.on('data', (d) => {
      err += d;
      const m = /serving (http:\/\/127\.0\.0\.1:(\d+)\/)/.exec(err);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1], port: Number(m[2]), stderr: () => err });
      }
    });
    child.on('exit', (code) => reject(new Error('server exited with ' + code + ': ' + err)));
  });
}

export function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) { resolve(server.child.exitCode); return; }
    server.child.removeAllListeners('exit');
    server.child.on('exit', (code, signal) => resolve(code ?? signal));
    server.child.kill('SIGINT');
  });
}

// extraArgs: more Chromium switches (the 3D view's tests ask for software
// WebGL by name).
export async function openBrowser(args, extraArgs = []) {
  const require = createRequire(path.join(args.deps, 'package.json'));
  const puppeteer = require('puppeteer-core');
  const profile = mkdtempSync(path.join(tmpdir(), 'velorix-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: args.chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
      '--disable-background-networking', '--window-size=1300,1000', ...extraArgs],
  });
  browser.velorixProfile = profile;
  return browser;
}

export async function closeBrowser(browser) {
  await browser.close();
  try {
    rmSync(browser.velorixProfile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (_) {
    // a leftover profile in the temporary directory is harmless
  }
}

// Waits until the page has no edit waiting and no preview under way, and at
// least `previews` full-size previews have been shown.
export async function settle(page, previews = 0) {
  await page.waitForFunction(
    (n) => window.velorix && !window.velorix.busy() && window.velorix.stats.previews >= n,
    { timeout: 15000, polling: 10 }, previews);
}

export async function previewCount(page) {
  return page.evaluate(() => window.velorix.stats.previews);
}

let failures = 0;

// Runs one named case of a test script: prints ok with its time, or FAIL with
// the error, and counts the failure for exitCode.
export async function check(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    fail(`${name}: ${err.stack || err}`);
  }
}

// Counts a failure found outside a check.
export function fail(message) {
  failures++;
  console.log(`FAIL ${message}`);
}

// The test script's exit status: 1 if any check failed.
export function exitCode() {
  return failures ? 1 : 0;
}
