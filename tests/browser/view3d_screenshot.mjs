// Takes the 3D view's screenshot: Saturn with the alpha copy, tilted 27°, at full size.
//   node tests/browser/view3d_screenshot.mjs --tool build/bin/velorix-render \
//        --deps build/tests/browser/node-deps --out docs/view3d.png
//        [--azimuth DEG --elevation DEG --camera DEG --view NAME]
import path from 'node:path';

import { closeBrowser, openBrowser, parseArgs, settle, startServer, stopServer } from './serve_lib.mjs';

const args = parseArgs(process.argv);
for (const key of ['tool', 'deps']) if (args[key]) args[key] = path.resolve(args[key]);
const server = await startServer(args.tool, ['--preset', 'saturn']);
const browser = await openBrowser(args, ['--enable-unsafe-swiftshader', '--use-angle=swiftshader']);
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1300, height: 1000 });
  await page.goto(server.url);
  await settle(page, 1);
  const before = await page.evaluate(() => window.velorix.stats.previews);
  await page.click('#panel .row[data-param-id="10025"] button');
  await settle(page, before + 1);
  await page.waitForFunction(() => window.VelorixView3D.settings.hasAlpha && /alpha=1/.test(window.VelorixView3D.textureUrl),
    { timeout: 15000, polling: 20 });
  // The view at full size in a 962x700 window: the canvas and its bars.
  await page.setViewport({ width: 962, height: 700 });
  await page.$eval('#view3d .v3d-full', (b) => b.click());
  await page.evaluate((a) => {
    const v = window.VelorixView3D;
    v.setSun(Number(a.azimuth ?? -35), Number(a.elevation ?? 18));
    v.setView(a.view || 'tilted', Number(a.camera ?? 20));
  }, { azimuth: args.azimuth, elevation: args.elevation, camera: args.camera, view: args.view });
  await new Promise((r) => setTimeout(r, 300));
  await page.evaluate(() => window.VelorixView3D.snapshot());  // a still frame, in full
  await (await page.$('#view3d')).screenshot({ path: args.out || 'docs/view3d.png' });
} finally {
  await closeBrowser(browser);
  await stopServer(server);
}
