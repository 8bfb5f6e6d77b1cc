// The time from opening a file on the page (its file input's change) to its
// first rows shown, and to the end of its walk, in headless Chromium:
//
//   node web/first_rows.mjs BUILD_WASM_DIR/web FILE...
//
// Each file is opened five times; the medians are printed.
import { spawn } from 'node:child_process';
import { resolve } from 'node:path';

import { Chromium } from './tests/chromium.js';

const [webDir, ...files] = process.argv.slice(2);
if (!webDir || files.length === 0) {
  console.error('Usage: node first_rows.mjs WEB_DIR FILE...');
  process.exit(2);
}
const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', webDir],
                     { stdio: ['ignore', 'pipe', 'ignore'] });
const port = await new Promise((done) => server.stdout.on('data', (chunk) => {
  const found = /port (\d+)/.exec(String(chunk));
  if (found) done(Number(found[1]));
}));
const browser = await Chromium.launch();
const page = await browser.newPage();
await page.goto(`http://127.0.0.1:${port}/index.html`);
await page.waitFor(`document.body.dataset.state === 'empty'`);

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
for (const file of files) {
  const firstRows = [];
  const walked = [];
  for (let run = 0; run < 5; ++run) {
    await page.evaluate(`document.body.dataset.state = 'opening'; document.getElementById('file').value = ''`);
    await page.setFile('#file', resolve(file));
    await page.waitFor(`document.body.dataset.state === 'ready'`, 300000);
    firstRows.push(Number(await page.evaluate('document.body.dataset.firstRowsMs')));
    walked.push(Number(await page.evaluate('document.body.dataset.walkedMs')));
  }
  console.log(`${file}: first rows ${median(firstRows).toFixed(0)} ms, walk done ${median(walked).toFixed(0)} ms (medians of 5)`);
}
await browser.close();
server.kill();
