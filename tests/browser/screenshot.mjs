// Takes the screenshots of the live preview page: the README's one and the
// page on a wide and on a phone-sized screen, Saturn with its alpha channel:
//   node tests/browser/screenshot.mjs --tool build/bin/velorix-render \
//        --deps build/tests/browser/node-deps --out docs/serve.png [--dir docs]
import path from 'node:path';

import { closeBrowser, openBrowser, parseArgs, settle, startServer, stopServer } from './serve_lib.mjs';

const args = parseArgs(process.argv);
const dir = args.dir || path.dirname(args.out || 'docs/serve.png');
const shots = [
  { file: args.out || path.join(dir, 'serve.png'), width: 1300, height: 1000, preset: 'banded' },
  { file: path.join(dir, 'serve-1440x900.png'), width: 1440, height: 900, preset: 'saturn' },
  { file: path.join(dir, 'serve-390x844.png'), width: 390, height: 844, preset: 'saturn', mobile: true },
];

for (const shot of shots) {
  const server = await startServer(args.tool, ['--preset', shot.preset]);
  const browser = await openBrowser(args);
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: shot.width, height: shot.height, isMobile: !!shot.mobile,
      hasTouch: !!shot.mobile, deviceScaleFactor: 1 });
    await page.goto(server.url);
    await settle(page, 1);
    const before = await page.evaluate(() => window.velorix.stats.previews);
    await page.click('#panel .row[data-param-id="10025"] button');
    await settle(page, before + 1);
    // the variations follow the preview
    await new Promise((r) => setTimeout(r, 1500));
    await settle(page);
    await page.evaluate(() => {
      if (document.activeElement) document.activeElement.blur();
      window.scrollTo(0, 0);
      document.getElementById('panels').scrollTop = 0;
    });
    await page.screenshot({ path: shot.file });
    console.log('wrote', shot.file);
  } finally {
    await closeBrowser(browser);
    await stopServer(server);
  }
}
