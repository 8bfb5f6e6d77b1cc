// The page in headless Chromium, served by python3 -m http.server on
// 127.0.0.1: the example, a real file opened through the file input with its
// rows held against Oplist --parts in both modes, and in 64 bits and the exact
// tables against the module's parts; pasted hex, a dropped file,
// the keyboard, a 50 MB file scrolled to its end; no console error and no request beyond the
// page's own files; screenshots in the build directory.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { Chromium } from './chromium.js';
import { loadModule, modulePartsLine, offsetOf, oplist, oplistCountAndLast, oplistLines, realFile, scratchDir, smallRealFile,
         webDir } from './common.js';

const { ExampleHex } = await import(pathToFileURL(join(webDir, 'example.js')).href);
const buildDir = dirname(webDir);

let exampleLines;
let server;
let origin;
let browser;
let page;

before(async () => {
  server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', webDir],
                 { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    server.stdout.on('data', (chunk) => {
      const found = /port (\d+)/.exec(String(chunk));
      if (found) resolve(Number(found[1]));
    });
    server.once('exit', (code) => reject(new Error(`http.server exited with ${code}`)));
  });
  origin = `http://127.0.0.1:${port}`;
  browser = await Chromium.launch();
  page = await browser.newPage({ width: 1280, height: 800 });
});

after(async () => {
  await browser?.close();
  server?.kill();
});

// The row's line as it shows, in the form of Oplist --parts: each part's
// name (its title, shown on hover) and its bytes as shown.
const RowLine = `(row) => {
  const parts = [...row.querySelectorAll('.part')].map((part) => {
    const bytes = [...part.childNodes].filter((node) => !node.classList?.contains('name'))
      .map((node) => node.textContent).join('').trim();
    return part.title + ' ' + bytes;
  });
  return row.querySelector('.offset').textContent + ': ' + parts.join('  ');
}`;
const selectedLine = () => page.evaluate(`(${RowLine})(document.querySelector('.row[aria-selected="true"]'))`);
const shownLines = () => page.evaluate(`[...document.querySelectorAll('.row:not([hidden])')].map(${RowLine})`);

async function open(path) {
  if (!(await page.evaluate('location.href')).startsWith(origin)) {
    await page.goto(`${origin}/index.html`);
    await page.waitFor(`document.body.dataset.state === 'empty'`);
  }
  await page.evaluate(`document.body.dataset.state = 'opening'`);
  await page.setFile('#file', path);
  await page.waitFor(`document.body.dataset.state === 'ready'`, 240000);
}

// Types an offset into "Jump to offset" and presses Enter, as a person would.
async function jumpTo(offset) {
  await page.evaluate(`(() => { const input = document.getElementById('jump'); input.value = ''; input.focus(); })()`);
  await page.type(offset.toString(16));
  await page.press('Enter', 'Enter', 13);
}

async function chooseMode(mode) {
  await page.evaluate(`document.body.dataset.state = 'switching'; document.querySelector('input[name="mode"][value="${mode}"]').click()`);
  await page.waitFor(`document.body.dataset.state === 'ready'`, 120000);
}

// Ticks or clears "Exact", which walks the file again in 16 and 32 bits.
async function chooseExact(exact) {
  if (await page.evaluate(`document.getElementById('exact').checked`) === exact) return;
  await page.evaluate(`document.body.dataset.state = 'switching'; document.getElementById('exact').click()`);
  await page.waitFor(`document.body.dataset.state === 'ready'`, 120000);
}

async function pasteAndWalk(text) {
  await page.evaluate(`document.querySelector('details.paste').open = true; document.getElementById('hex').value = '${text}'`);
  await page.evaluate(`document.body.dataset.state = 'pasting'; document.getElementById('hex-walk').click()`);
  await page.waitFor(`document.body.dataset.state === 'ready'`);
}

const explained = () => page.evaluate(`document.getElementById('explain').textContent.replace(/\\s+/g, ' ')`);

test('#example shows the built-in code at once, as Oplist --parts lists it', async () => {
  await page.goto(`${origin}/index.html#example`);
  await page.waitFor(`document.body.dataset.state === 'ready'`);
  const path = join(scratchDir, 'example');
  writeFileSync(path, Buffer.from(ExampleHex, 'hex'));
  const lines = (exampleLines = oplistLines('--parts', path));
  const shown = await shownLines();
  assert.ok(shown.length >= 20, `${shown.length} rows in view`);
  assert.deepEqual(shown, lines.slice(0, shown.length));
  assert.match(await page.evaluate(`document.getElementById('status').textContent`), new RegExp(`${lines.length} instructions`));
  assert.match(await page.evaluate(`document.getElementById('lengths').textContent`), /1 B/);
});

test('the keyboard moves the selection, and the selected instruction is explained', async () => {
  await page.evaluate(`document.getElementById('listing').focus()`);
  for (let i = 0; i < 3; ++i) await page.press('ArrowDown', 'ArrowDown', 40);
  assert.equal(await selectedLine(), '00000002: opcode 8B  modrm 74  sib 24  field 10');
  const explained = await page.evaluate(`document.getElementById('explain').textContent`);
  assert.match(explained, /Instruction 3 of 129/);
  assert.match(explained, /rm 100: a SIB byte follows/);
  assert.match(explained, /displacement, 1 byte: 0x10/);
  await page.press('End', 'End', 35);
  assert.equal(await selectedLine(), exampleLines[exampleLines.length - 1]);
  await page.press('PageUp', 'PageUp', 33);
  assert.notEqual(await selectedLine(), exampleLines[exampleLines.length - 1]);
  await page.press('Home', 'Home', 36);
  assert.equal(await selectedLine(), '00000000: opcode 56');
});

test('a real file, opened through the file input: rows at known offsets are Oplist --parts lines', async () => {
  await open(smallRealFile);
  for (const mode of [32, 16]) {
    if (mode !== 32) await chooseMode(mode);
    const lines = oplistLines('--parts', `-${mode}`, smallRealFile);
    const picks = [0, 1, 2, Math.floor(lines.length / 3), Math.floor(lines.length / 2), lines.length - 2, lines.length - 1];
    // and the first lines with a prefix, a SIB byte, and a 0F opcode
    for (const word of ['prefix', 'sib', 'opcode 0F']) picks.push(lines.findIndex((line) => line.includes(word)));
    for (const index of picks) {
      await jumpTo(offsetOf(lines[index]));
      assert.equal(await selectedLine(), lines[index], `${mode}-bit, line ${index}`);
    }
    // An offset inside an instruction selects that instruction.
    await jumpTo(offsetOf(lines[picks[3]]) + 1);
    const inside = await selectedLine();
    assert.ok(inside === lines[picks[3]] || inside === lines[picks[3] + 1]);
  }
  await chooseMode(32);
});

test('64-bit code and the exact tables: a real file\'s rows are the module\'s parts, invalid bytes rows of their own', async () => {
  const opwalk = await loadModule();
  const data = new Uint8Array(readFileSync(smallRealFile));
  // The file the test before left open, or else opened now.
  const name = smallRealFile.slice(smallRealFile.lastIndexOf('/') + 1);
  if (!(await page.evaluate(`document.getElementById('status').textContent`)).startsWith(`${name}:`)) await open(smallRealFile);
  try {
    await walkModes();
  } finally {
    await chooseMode(32);
    await chooseExact(false);
  }
  async function walkModes() {
  for (const [mode, exact] of [[64, true], [32, true], [16, true]]) {
    if (mode === 64) await chooseMode(64);
    else {
      await chooseMode(mode);
      await chooseExact(exact);
    }
    assert.equal(await page.evaluate(`document.getElementById('exact').checked`), true);
    assert.equal(await page.evaluate(`document.getElementById('exact').disabled`), mode === 64);
    const options = { mode, exact };
    const starts = opwalk.starts(data, options);
    const walked = opwalk.walk(data, options);
    assert.match(await page.evaluate(`document.getElementById('status').textContent`),
                 new RegExp(`${starts.length.toLocaleString('en')} instructions \\(${walked.invalid.toLocaleString('en')} of them invalid bytes\\) in the ${mode === 64 ? '' : 'exact '}${mode}-bit mode`));
    const line = (i) => modulePartsLine(opwalk, data, starts[i], options);
    const picks = [0, 1, 2, Math.floor(starts.length / 2), starts.length - 1];
    // The first rows with REX, VEX, EVEX and an invalid byte, past the file's first megabyte and within it.
    for (const word of [': rex', ': vex', ': evex', ': invalid']) {
      for (const from of [0, starts.findIndex((start) => start >= 1 << 20)]) {
        let i = from;
        while (i < starts.length && !line(i).includes(word)) i += 1 + Math.floor((i - from) / 64);
        if (i < starts.length) picks.push(i);
      }
    }
    for (const index of picks) {
      await jumpTo(starts[index]);
      assert.equal(await selectedLine(), line(index), `${mode}-bit, row ${index}`);
    }
  }
  }
});

test('pasted 64-bit code: REX, VEX, EVEX and an invalid byte, each explained', async () => {
  await chooseMode(64);
  try {
    await pasted64();
  } finally {
    await chooseMode(32);
  }
});

async function pasted64() {
  await pasteAndWalk('48 B8 88 77 66 55 44 33 22 11 06 C5 F8 77 62 F1 7C 48 10 05 00 00 00 00 E8 10 00 00 00');
  assert.deepEqual(await shownLines(), [
    '00000000: rex 48  opcode B8  immediate 88 77 66 55 44 33 22 11',
    '0000000A: invalid 06',
    '0000000B: vex C5 F8  opcode 77',
    '0000000E: evex 62 F1 7C 48  opcode 10  modrm 05  field 00 00 00 00',
    '00000018: opcode E8  field 10 00 00 00',
  ]);
  assert.match(await page.evaluate(`document.getElementById('status').textContent`), /5 instructions \(1 of them invalid bytes\) in the 64-bit mode/);
  await page.evaluate(`document.getElementById('listing').focus()`);
  const expected = [
    /operand width 64 bits.*rex 48 REX 1000: W 1 \(64-bit operands\)/,
    /invalid 06 No instruction of 64-bit code begins/,
    /vex C5 F8 two-byte VEX \(C5\).*L 0 \(128-bit vectors\).*the opcode byte, in the 0F map, which the VEX prefix names/,
    /evex 62 F1 7C 48 EVEX \(62\).*512-bit vectors.*modrm 05 .*relative to the next instruction \(RIP\)/,
    /field 10 00 00 00 branch target, 4 bytes: 0x10 from the next instruction, to offset 0x0000002D/,
  ];
  for (const words of expected) {
    await page.press('ArrowDown', 'ArrowDown', 40);
    assert.match(await explained(), words);
  }
  assert.match(await page.evaluate(`document.getElementById('lengths').textContent`), /invalid1 \(20%\)/);
}

test('Exact in 32 bits: a second 66 keeps 16-bit operands; off, the own tables toggle back', async () => {
  await pasteAndWalk('66 66 B8 34 12 00 00');
  assert.deepEqual(await shownLines(), ['00000000: prefix 66 66  opcode B8  immediate 34 12 00 00']);
  await chooseExact(true);
  try {
    assert.deepEqual(await shownLines(), ['00000000: prefix 66 66  opcode B8  immediate 34 12', '00000005: opcode 00  modrm 00']);
  } finally {
    await chooseExact(false);
  }
});

test('pasted hex is walked', async () => {
  await page.evaluate(`document.querySelector('details.paste').open = true; document.getElementById('hex').value = '66 F7 84 24 10 00 00 00 34 12 0x0F,0xAF C0 66'`);
  await page.evaluate(`document.body.dataset.state = 'pasting'; document.getElementById('hex-walk').click()`);
  await page.waitFor(`document.body.dataset.state === 'ready'`);
  assert.deepEqual(await shownLines(), [
    '00000000: prefix 66  opcode F7  modrm 84  sib 24  field 10 00 00 00  immediate 34 12',
    '0000000A: opcode 0F AF  modrm C0',
    '0000000D: prefix 66  opcode 00  modrm 00',
  ]);
  await page.evaluate(`document.getElementById('hex').value = '12 3'; document.getElementById('hex-walk').click()`);
  assert.match(await page.evaluate(`document.getElementById('status').textContent`), /odd number of hex digits/);
});

test('the explanation says what each kind of field is', async () => {
  await page.evaluate(`document.getElementById('hex').value = 'E8 10 00 00 00 26 A1 44 33 22 11 9A 01 02 03 04 05 06 C8 10 00 01 66 B8'`);
  await page.evaluate(`document.body.dataset.state = 'pasting'; document.getElementById('hex-walk').click()`);
  await page.waitFor(`document.body.dataset.state === 'ready'`);
  await page.evaluate(`document.getElementById('listing').focus()`);
  const expected = [
    /field 10 00 00 00 branch target, 4 bytes: 0x10 from the next instruction, to offset 0x00000015/,
    /prefix 26 segment override: ES.*field 44 33 22 11 memory offset, 4 bytes: the operand is at 0x11223344/,
    /field 01 02 03 04 05 06 far pointer, 6 bytes: offset 0x4030201, then segment 0x0605/,
    /field 10 00 two-byte field: a stack frame of 16 bytes.*immediate 01 immediate, 1 byte: 0x01/,
    /operand width 16 bits, switched from 32 by the 66 prefix.*immediate 00 00 .*the last 2 bytes are the zero bytes that the walk adds/,
  ];
  for (const words of expected) {
    await page.press('ArrowDown', 'ArrowDown', 40);
    assert.match(await page.evaluate(`document.getElementById('explain').textContent.replace(/\\s+/g, ' ')`), words);
  }
});

test('a file dropped on the page is walked', async () => {
  const path = join(scratchDir, 'dropped');
  writeFileSync(path, Buffer.from('668B442408C3', 'hex'));
  await page.evaluate(`document.body.dataset.state = 'dropping'`);
  const data = { items: [], files: [path], dragOperationsMask: 1 };
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await page.send('Input.dispatchDragEvent', { type, x: 400, y: 400, data });
  }
  await page.waitFor(`document.body.dataset.state === 'ready'`);
  assert.deepEqual(await shownLines(), ['00000000: prefix 66  opcode 8B  modrm 44  sib 24  field 08', '00000005: opcode C3']);
  assert.match(await page.evaluate(`document.getElementById('status').textContent`), /^dropped: 6 bytes, 2 instructions/);
  assert.equal(await page.evaluate(`document.getElementById('drop').hidden`), true);
});

test('a 50 MB file: its count of instructions, and the end of the listing is its last instruction', { timeout: 600000 }, async () => {
  const path = realFile('code-50MB', 50 << 20);
  const expected = oplistCountAndLast('--parts', path);
  await open(path);
  const firstRowsMs = await page.evaluate(`document.body.dataset.firstRowsMs`);
  const { count, last } = await expected;
  assert.match(await page.evaluate(`document.getElementById('status').textContent`),
               new RegExp(`${count.toLocaleString('en')} instructions`));
  await page.evaluate(`document.getElementById('listing').focus()`);
  await page.press('End', 'End', 35);
  assert.equal(await selectedLine(), last);
  // The wheel moves so long a listing row by row: 240 pixels, ten rows.
  await page.press('Home', 'Home', 36);
  const head = spawnSync('sh', ['-c', `"${oplist}" --parts "${path}" | head -n 12`], { encoding: 'latin1' }).stdout.split('\n');
  assert.equal((await shownLines())[0], head[0]);
  await page.send('Input.dispatchMouseEvent', { type: 'mouseWheel', x: 300, y: 400, deltaX: 0, deltaY: 240 });
  await page.waitFor(`document.querySelector('.row:not([hidden]) .offset').textContent === '${head[10].slice(0, 8)}'`, 30000);
  // The scrollbar dragged to the bottom shows the same last row.
  await page.evaluate(`(() => { const s = document.getElementById('listing'); s.scrollTop = s.scrollHeight; })()`);
  await page.waitFor(`[...document.querySelectorAll('.row:not([hidden]) .offset')].pop().textContent === '${last.slice(0, 8)}'`, 30000);
  const shown = await shownLines();
  assert.equal(shown[shown.length - 1], last);
  console.log(`# 50 MB file: first rows ${firstRowsMs} ms after it was opened`);
});

test('no console error, and no request beyond the page\'s own files', async () => {
  assert.deepEqual(page.errors, []);
  const elsewhere = page.requests.filter((url) => !url.startsWith(`${origin}/`) && !/^(data|blob):/.test(url));
  assert.deepEqual(elsewhere, []);
  assert.ok(page.requests.some((url) => url.endsWith('/opwalk_core.wasm')));
});

test('screenshots, wide and narrow', async () => {
  await page.goto(`${origin}/index.html?again#example`);
  await page.waitFor(`document.body.dataset.state === 'ready'`);
  await jumpTo(0x98);
  await page.screenshot(join(buildDir, 'web-screenshot.png'));
  const phone = await browser.newPage({ width: 390, height: 844, mobile: true });
  await phone.goto(`${origin}/index.html#example`);
  await phone.waitFor(`document.body.dataset.state === 'ready'`);
  await phone.screenshot(join(buildDir, 'web-screenshot-phone.png'));
  assert.deepEqual(phone.errors, []);
  // 64-bit code: a real file, at its first EVEX instruction among 40 valid ones.
  const opwalk = await loadModule();
  const data = new Uint8Array(readFileSync(smallRealFile));
  await open(smallRealFile);
  await chooseMode(64);
  const starts = opwalk.starts(data, { mode: 64 });
  const partsAt = (i) => opwalk.parts(data, { offset: starts[i], mode: 64 });
  let evex = 0;
  for (let i = 20, valid = 0; i + 20 < starts.length; ++i) {
    valid = partsAt(i + 20).status === 'complete' ? valid + 1 : 0;
    if (valid >= 40 && partsAt(i).encoding === 'evex') {
      evex = starts[i];
      break;
    }
  }
  await jumpTo(evex);
  await page.screenshot(join(buildDir, 'web-screenshot-64.png'));
  await chooseMode(32);
  assert.deepEqual(page.errors, []);
});
