// Takes the README's screenshot of the live preview page:
//   node tests/browser/screenshot.mjs --tool build/bin/velorix-render \
//        --deps build/tests/browser/node-deps --out docs/serve.png
import { closeBrowser, openBrowser, parseArgs, settle, startServer, stopServer } from './serve_lib.mjs';

const args = parseArgs(process.argv);
const server = await startServer(args.tool, ['--preset', 'banded']);
const browser = await openBrowser(args);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1300, height: 1000 });
  await page.goto(server.url);
  await settle(page, 1);
  const before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#panel .row[data-param-id="10025"] button');
  await settle(page, before + 1);
  await page.screenshot({ path: args.out || 'docs/serve.png', fullPage: true });
} finally {
  await closeBrowser(browser);
  await stopServer(server);
}
