// The JavaScript module in Node, held against the native Oplist: the starts
// against its listing, the parts against --parts, on real files in both modes;
// the windows the module walks in, at their edges; the counts; the errors; and
// a file of 200 MB.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { loadModule, offsetOf, oplist, oplistCountAndLast, oplistLines, realFile, scratchDir, smallRealFile,
         webDir } from './common.js';

const opwalk = await loadModule();
const Window = 1 << 20;  // the module's window, whose edges the tests cross

const hex = (value, digits = 2) => value.toString(16).toUpperCase().padStart(digits, '0');

// The --parts line of the instruction at `offset`, from parts(): the walk's
// last instruction is measured with the zero bytes behind the data.
function partsLine(data, offset, mode) {
  let bytes = data.subarray(offset);
  let parts = opwalk.parts(data, { offset, mode });
  if (parts.length === 0) {
    bytes = new Uint8Array(data.length - offset + 32);
    bytes.set(data.subarray(offset));
    parts = opwalk.parts(bytes, { mode });
  }
  const words = [];
  const add = (name, from, size) => {
    if (size) words.push(`${name} ${Array.from(bytes.subarray(from, from + size), (b) => hex(b)).join(' ')}`);
  };
  add('prefix', 0, parts.prefixCount);
  add('opcode', parts.prefixCount, parts.opcode > 0xff ? 2 : 1);
  if (parts.modrmOffset) add('modrm', parts.modrmOffset, 1);
  if (parts.sibOffset) add('sib', parts.sibOffset, 1);
  add('field', parts.fieldOffset, parts.fieldSize);
  add('immediate', parts.immediateOffset, parts.immediateSize);
  return `${hex(offset, 8)}: ${words.join('  ')}`;
}

function write(name, bytes) {
  const path = join(scratchDir, name);
  writeFileSync(path, bytes);
  return path;
}

const file = smallRealFile;
const data = new Uint8Array(readFileSync(file));

for (const mode of [32, 16]) {
  test(`starts and parts are Oplist's and Oplist --parts' on ${file}, ${mode}-bit`, () => {
    const lines = oplistLines('--parts', `-${mode}`, file);
    const starts = opwalk.starts(data, { mode });
    assert.equal(starts.length, lines.length);
    for (let i = 0; i < lines.length; ++i) {
      if (starts[i] !== offsetOf(lines[i])) assert.fail(`start ${i}: ${hex(starts[i], 8)}, Oplist: ${lines[i]}`);
      const line = partsLine(data, starts[i], mode);
      if (line !== lines[i]) assert.equal(line, lines[i]);
    }
  });
}

test('starts are the offsets of the plain listing, and each instruction length is the gap to the next', () => {
  const lines = oplistLines(file);
  const starts = opwalk.starts(data);
  assert.deepEqual(Array.from(starts, (s) => hex(s, 8)), lines.map((line) => line.slice(0, 8)));
  const lengths = opwalk.lengthsAtEveryOffset(data);
  for (let i = 0; i + 1 < starts.length; ++i) {
    const gap = starts[i + 1] - starts[i];
    if (lengths[starts[i]] !== (gap > 255 ? 0 : gap)) assert.fail(`lengths[${hex(starts[i])}] ${lengths[starts[i]]}, gap ${gap}`);
    if (opwalk.instructionLength(data, { offset: starts[i] }) !== gap) assert.fail(`instructionLength at ${hex(starts[i])}`);
  }
});

test('walk counts the lengths and opcodes of Oplist --parts', () => {
  const lines = oplistLines('--parts', file);
  const lengths = new Uint32Array(256);
  const opcodes = new Uint32Array(512);
  for (const line of lines) {
    const tokens = line.split(/ +/).slice(1);
    const bytes = tokens.filter((t) => /^[0-9A-F]{2}$/.test(t));
    lengths[Math.min(bytes.length, 255)] += 1;
    const at = tokens.indexOf('opcode');
    const first = parseInt(tokens[at + 1], 16);
    const second = tokens[at + 2];
    opcodes[first === 0x0f && /^[0-9A-F]{2}$/.test(second) ? 0x100 + parseInt(second, 16) : first] += 1;
  }
  const result = opwalk.walk(data, { counts: true });
  assert.equal(result.instructions, lines.length);
  assert.deepEqual(result.lengthCounts, lengths);
  assert.deepEqual(result.opcodeCounts, opcodes);
  assert.equal(opwalk.walk(data).lengthCounts, undefined);
});

// Real code with what could split wrongly where the module's windows meet:
// runs of prefixes across an edge, one longer than a window, 0F at an edge,
// and a run of prefixes at the very end, completed from the zero slack.
const LongRun = { at: 3 * Window - 40, length: 1.5 * Window };
function edgeCases() {
  const bytes = new Uint8Array(5 * Window);
  bytes.set(readFileSync(realFile('code-4MiB', 4 * Window)));
  const place = (at, run) => bytes.set(run, at);
  place(Window - 3, new Uint8Array(5000).fill(0x66));
  place(2 * Window - 1, [0x0f, 0xaf, 0x84, 0x24, 0x10, 0x00, 0x00, 0x00]);
  place(LongRun.at, new Uint8Array(LongRun.length).fill(0xf3));
  place(bytes.length - 300, new Uint8Array(300).fill(0x66));
  return bytes;
}

test('the windows meet where the walk goes on: starts as Oplist lists them', () => {
  const bytes = edgeCases();
  const path = write('edges', bytes);
  for (const mode of [32, 16]) {
    const lines = oplistLines(`-${mode}`, path);
    const starts = opwalk.starts(bytes, { mode });
    assert.equal(starts.length, lines.length, `${mode}-bit`);
    for (let i = 0; i < lines.length; ++i) {
      if (starts[i] !== offsetOf(lines[i])) assert.fail(`${mode}-bit, start ${i}: ${hex(starts[i], 8)}, Oplist: ${lines[i]}`);
    }
    const { end } = opwalk.walk(bytes, { mode });
    assert.ok(end > bytes.length, 'the last run of prefixes is completed from the slack');
  }
});

test('the lengths at every offset are the bounded lengths, window edges included', () => {
  const bytes = edgeCases();
  const lengths = opwalk.lengthsAtEveryOffset(bytes);
  assert.equal(lengths.length, bytes.length);
  const offsets = new Set();
  for (let edge = 0; edge <= bytes.length; edge += Window) {
    for (let i = Math.max(0, edge - 300); i < Math.min(bytes.length, edge + 300); ++i) offsets.add(i);
  }
  for (let i = bytes.length - 600; i < bytes.length; ++i) offsets.add(i);
  for (let i = 0; i < 20000; ++i) offsets.add((i * 2654435761) % bytes.length);
  for (const offset of offsets) {
    // Inside the long run each length takes the rest of the run to measure.
    if (offset > LongRun.at + 300 && offset < LongRun.at + LongRun.length - 300) continue;
    const length = opwalk.instructionLength(bytes, { offset });
    const listed = length > 255 ? 0 : length;
    if (lengths[offset] !== listed) assert.fail(`offset ${hex(offset)}: listed ${lengths[offset]}, measured ${length}`);
  }
});

test('the last instruction is completed from zero bytes, as Oplist completes it', () => {
  const cases = [
    [[0x66, 0xb8], 32],        // MOV AX, imm16: two bytes short
    [[0xb8, 0x01], 16],        // MOV AX, imm16 in the 16-bit mode
    [[0x90, 0x8b, 0x84], 32],  // a ModR/M byte that calls for a SIB byte and four more
    [[0xe8], 32],
  ];
  for (const [bytes, mode] of cases) {
    const input = new Uint8Array(bytes);
    const lines = oplistLines('--parts', `-${mode}`, write('short', input));
    const starts = opwalk.starts(input, { mode });
    assert.deepEqual(Array.from(starts), lines.map(offsetOf), `${bytes}`);
    assert.deepEqual(Array.from(starts, (s) => partsLine(input, s, mode)), lines);
    const last = starts[starts.length - 1];
    assert.equal(opwalk.instructionLength(input, { offset: last, mode }), 0, 'bounded: more bytes needed');
    assert.equal(opwalk.parts(input, { offset: last, mode }).length, 0);
  }
});

test('empty data, and an offset at the end', () => {
  const empty = new Uint8Array(0);
  assert.equal(opwalk.starts(empty).length, 0);
  assert.equal(opwalk.lengthsAtEveryOffset(empty).length, 0);
  assert.deepEqual(opwalk.walk(empty, { counts: true }).instructions, 0);
  assert.equal(opwalk.instructionLength(empty), 0);
  assert.equal(opwalk.parts(data, { offset: data.length }).length, 0);
});

test('a view into a larger buffer is read from its own start', () => {
  const inner = data.subarray(1000, 5000);
  assert.deepEqual(opwalk.starts(inner), opwalk.starts(new Uint8Array(inner)));
  assert.equal(opwalk.instructionLength(Buffer.from(inner), { offset: 3 }),
               opwalk.instructionLength(inner, { offset: 3 }));
});

test('onBlock and onProgress see the walk as it goes', () => {
  const bytes = new Uint8Array(readFileSync(realFile('code-4MiB', 4 * Window)));
  const blocks = [];
  const walkedSoFar = [];
  const progress = [];
  const result = opwalk.walk(bytes, {
    onBlock: (starts, walked) => {
      blocks.push(starts);
      walkedSoFar.push(walked);
    },
    onProgress: (done, total) => progress.push([done, total]),
  });
  const joined = blocks.flatMap((block) => Array.from(block));
  assert.deepEqual(joined, Array.from(opwalk.starts(bytes)));
  assert.equal(result.instructions, joined.length);
  assert.ok(blocks.length >= 4);
  for (let i = 1; i < blocks.length; ++i) {
    assert.equal(blocks[i][0], walkedSoFar[i - 1], 'a block begins where the walk had come to');
  }
  assert.deepEqual(progress[progress.length - 1], [bytes.length, bytes.length]);
  const lengthsProgress = [];
  opwalk.lengthsAtEveryOffset(bytes, { onProgress: (done) => lengthsProgress.push(done) });
  assert.deepEqual(lengthsProgress, [1, 2, 3, 4].map((n) => n * Window));
});

test('bad arguments raise TypeError or RangeError, and say which', () => {
  const code = new Uint8Array([0x90]);
  const cases = [
    ['starts', [[0x90]], TypeError, /starts: data must be a Uint8Array, not an Array/],
    ['starts', [code.buffer], TypeError, /not a ArrayBuffer \(wrap it: new Uint8Array\(buffer\)\)/],
    ['parts', [new Uint16Array(2)], TypeError, /data must be a Uint8Array, not a Uint16Array/],
    ['lengthsAtEveryOffset', ['90'], TypeError, /not the string "90"/],
    ['walk', [undefined], TypeError, /not undefined/],
    ['starts', [code, 32], TypeError, /options must be an object such as \{ mode: 32 \}, not number 32/],
    ['starts', [code, { mode: 64 }], RangeError, /mode must be 32 or 16 \(bits\), not 64/],
    ['starts', [code, { mode: '32' }], TypeError, /mode must be a number/],
    ['starts', [code, { bits: 16 }], TypeError, /unknown option 'bits' \(known: mode, exact, onProgress\)/],
    ['starts', [code, { offset: 0 }], TypeError, /unknown option 'offset'/],
    ['starts', [code, { exact: true }], RangeError, /exact: true needs the exact tables/],
    ['starts', [code, { exact: 1 }], TypeError, /exact must be true or false/],
    ['parts', [code, { offset: 2 }], RangeError, /offset 2 outside data of 1 bytes/],
    ['instructionLength', [code, { offset: -1 }], RangeError, /offset -1 outside/],
    ['instructionLength', [code, { offset: 0.5 }], RangeError, /offset 0.5 outside/],
    ['instructionLength', [code, { offset: 1n }], TypeError, /offset must be a number, not bigint 1/],
    ['walk', [code, { onBlock: true }], TypeError, /onBlock must be a function/],
    ['walk', [code, { counts: 'yes' }], TypeError, /counts must be true or false/],
  ];
  for (const [name, args, type, message] of cases) {
    assert.throws(() => opwalk[name](...args), (error) => error instanceof type && message.test(error.message),
                  `${name}(${args.map(String).join(', ')})`);
  }
  assert.deepEqual(Array.from(opwalk.starts(code, { exact: false, mode: 16 })), [0]);
});

test('load gives one walker; another .wasm by bytes; a missing one fails', async () => {
  const { load } = await import(new URL(`file://${webDir}/opwalk.js`).href);
  assert.equal(await load(), opwalk);
  const other = await load({ wasm: readFileSync(join(webDir, 'opwalk_core.wasm')) });
  assert.notEqual(other, opwalk);
  assert.deepEqual(other.starts(data.subarray(0, 4096)), opwalk.starts(data.subarray(0, 4096)));
  await assert.rejects(load({ wasm: './missing.wasm' }), /ENOENT/);
  const version = oplistLines('--version')[0];
  assert.equal(`Oplist ${opwalk.version}`, version);
  assert.equal(JSON.parse(readFileSync(join(webDir, 'package.json'), 'utf8')).version, opwalk.version);
  assert.deepEqual(opwalk.modes, [32, 16]);
  assert.equal(opwalk.exactTables, false);
  assert.ok(oplist);
});

test('a file of 200 MB: the count and the last start of Oplist', { timeout: 600000 }, async () => {
  const path = realFile('code-200MB', 200_000_000);
  const starts = opwalk.starts(new Uint8Array(readFileSync(path)));
  const { count, last } = await oplistCountAndLast(path);
  assert.equal(starts.length, count);
  assert.equal(starts[count - 1], offsetOf(last));
});
