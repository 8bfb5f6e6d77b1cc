// The JavaScript module in Node, held against the native Oplist: the starts
// against its listing, the parts against --parts, on real files in both modes
// of the own tables; the exact tables by byte cases written from the manuals'
// encoding rules, against Oplist where it takes -64 and --exact, and as one
// chain of lengths on real 64-bit code; the windows the module walks in, at
// their edges; the counts; the errors; and a file of 200 MB.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { loadModule, modulePartsLine, offsetOf, oplist, oplistCountAndLast, oplistLines, realFile, scratchDir,
         smallRealFile, webDir } from './common.js';

const opwalk = await loadModule();
const Window = 1 << 20;  // the module's window, whose edges the tests cross

const hex = (value, digits = 2) => value.toString(16).toUpperCase().padStart(digits, '0');

const partsLine = (data, offset, mode) => modulePartsLine(opwalk, data, offset, mode);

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
    ['starts', [code, { mode: 8 }], RangeError, /mode must be 32, 16 or 64 \(bits\), not 8/],
    ['starts', [code, { mode: '32' }], TypeError, /mode must be a number/],
    ['starts', [code, { bits: 16 }], TypeError, /unknown option 'bits' \(known: mode, exact, onProgress\)/],
    ['starts', [code, { offset: 0 }], TypeError, /unknown option 'offset'/],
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
  assert.deepEqual(opwalk.modes, [32, 16, 64]);
  assert.equal(opwalk.exactTables, true);
  assert.ok(oplist);
});

// ---- The exact tables ------------------------------------------------------------

// Byte cases, each written from the manuals' opcode maps and encoding rules:
// the mode, whether exact: true is given, the bytes, and their --parts lines.
const ExactCases = [
  [64, undefined, '48 B8 88 77 66 55 44 33 22 11 06', [
    '00000000: rex 48  opcode B8  immediate 88 77 66 55 44 33 22 11',  // REX.W: an 8-byte immediate
    '0000000A: invalid 06',                                           // PUSH ES is no 64-bit instruction
  ]],
  [64, true, 'C5 F8 77 62 F1 7C 48 10 05 00 00 00 00 8F E8 78 C2 C1 05', [
    '00000000: vex C5 F8  opcode 77',                                 // VZEROUPPER
    '00000003: evex 62 F1 7C 48  opcode 10  modrm 05  field 00 00 00 00',  // VMOVUPS zmm0, [rip]
    '0000000D: xop 8F E8 78  opcode C2  modrm C1  immediate 05',      // VPROTD with an imm8
  ]],
  [64, false, '67 A1 44 33 22 11 A1 88 77 66 55 44 33 22 11 66 E8 10 00 00 00 40 66 90', [
    '00000000: prefix 67  opcode A1  field 44 33 22 11',                // a 4-byte offset after 67
    '00000006: opcode A1  field 88 77 66 55 44 33 22 11',               // an 8-byte offset
    '0000000F: prefix 66  opcode E8  field 10 00 00 00',                // rel32 whatever the 66
    '00000015: prefix 40 66  opcode 90',                                // a REX byte not before the opcode
  ]],
  [64, true, `${'66 '.repeat(14)}90 ${'66 '.repeat(15)}90`, [
    `00000000: prefix ${'66 '.repeat(14).trim()}  opcode 90`,          // 15 bytes
    '0000000F: invalid 66',                                           // 16: too long
    `00000010: prefix ${'66 '.repeat(14).trim()}  opcode 90`,
  ]],
  [32, true, 'C5 F8 77 C5 00 62 00 66 66 B8 34 12 F7 C0 01 00 00 00 0F 0F C1 B4', [
    '00000000: vex C5 F8  opcode 77',                                 // ModR/M-like byte 11xxxxxx: VEX
    '00000003: opcode C5  modrm 00',                                  // otherwise LDS
    '00000005: opcode 62  modrm 00',                                  // and BOUND
    '00000007: prefix 66 66  opcode B8  immediate 34 12',             // a second 66 keeps 16-bit operands
    '0000000C: opcode F7  modrm C0  immediate 01 00 00 00',           // TEST r/m32, imm32
    '00000012: opcode 0F 0F  modrm C1  opcode B4',                    // 3DNow! PFMUL: the opcode comes last
  ]],
  [32, false, '66 66 B8 34 12 00 00', [
    '00000000: prefix 66 66  opcode B8  immediate 34 12 00 00',       // the own tables toggle back
  ]],
  [16, true, 'B8 34 12 66 0F 3A 0F C1 08 0F 1F 44 00 8F C0', [
    '00000000: opcode B8  immediate 34 12',
    '00000003: prefix 66  opcode 0F 3A 0F  modrm C1  immediate 08',   // PALIGNR: 0F 3A has an imm8
    '00000009: opcode 0F 1F  modrm 44  field 00',                     // NOP r/m16, 16-bit addressing
    '0000000D: opcode 8F  modrm C0',                                  // map 0: POP, not XOP
  ]],
];

const parseHex = (text) => new Uint8Array(text.trim().split(/\s+/).map((pair) => parseInt(pair, 16)));

test('the exact tables split byte cases as the manuals do, in 64, 32 and 16 bits', () => {
  for (const [mode, exact, text, lines] of ExactCases) {
    const options = exact === undefined ? { mode } : { mode, exact };
    const what = `${mode}-bit, exact ${exact}: ${text}`;
    const bytes = parseHex(text);
    const starts = opwalk.starts(bytes, options);
    assert.deepEqual(Array.from(starts, (start) => partsLine(bytes, start, options)), lines, what);
    const invalid = lines.filter((line) => line.includes(': invalid')).length;
    const walked = opwalk.walk(bytes, { ...options, counts: true });
    assert.equal(walked.invalid, invalid, what);
    assert.equal(walked.instructions, lines.length, what);
    const lengths = opwalk.lengthsAtEveryOffset(bytes, options);
    for (let i = 0; i < starts.length; ++i) {
      const step = (i + 1 < starts.length ? starts[i + 1] : walked.end) - starts[i];
      const isInvalid = lines[i].includes(': invalid');
      assert.equal(opwalk.instructionLength(bytes, { ...options, offset: starts[i] }), isInvalid ? 0 : step, what);
      assert.equal(lengths[starts[i]], isInvalid ? 0 : step, what);
      assert.equal(opwalk.parts(bytes, { ...options, offset: starts[i] }).status, isInvalid ? 'invalid' : 'complete');
    }
  }
});

test('parts names the REX byte, VEX, EVEX and XOP, the map, and a relative branch', () => {
  const at = (text, mode = 64) => opwalk.parts(parseHex(text), { mode });
  const cases = [
    ['4C 8B 05 10 00 00 00', { encoding: 'rex', encodingOffset: 0, encodingSize: 1, map: 0, operandWidth: 8, relative: false }],
    ['67 C4 E2 7D 18 00', { encoding: 'vex', encodingOffset: 1, encodingSize: 3, map: 2, prefixCount: 1, opcode: 0x0f3818 }],
    ['62 F1 7C 48 10 05 00 00 00 00', { encoding: 'evex', encodingSize: 4, map: 1, opcode: 0x0f10 }],
    ['8F E8 78 C2 C1 05', { encoding: 'xop', encodingSize: 3, map: 8, immediateSize: 1 }],
    ['E8 10 00 00 00', { encoding: 'none', relative: true, fieldOffset: 1, fieldSize: 4 }],
    ['0F 85 10 00 00 00', { relative: true, map: 1, opcode: 0x0f85 }],
    ['66 0F 38 00 C1', { map: 2, opcode: 0x0f3800, encoding: 'none', encodingSize: 0 }],
  ];
  for (const [text, expected] of cases) {
    const parts = at(text);
    for (const [key, value] of Object.entries(expected)) assert.equal(parts[key], value, `${text}: ${key}`);
    assert.equal(parts.status, 'complete');
  }
  // The own tables: no REX, VEX or EVEX; 48 is an instruction of its own.
  const own = opwalk.parts(parseHex('48 B8 01 00 00 00'), { mode: 32 });
  assert.equal(own.length, 1);
  assert.equal(own.encoding, 'none');
  assert.equal(opwalk.parts(parseHex('E8 10 00 00 00'), { mode: 32 }).relative, true);
  // Cut short, in each exact mode: needs more bytes, never invalid.
  for (const mode of [64, 32, 16]) {
    assert.equal(opwalk.parts(parseHex('C4 E2'), { mode, exact: true }).status, 'needs more bytes');
  }
});

// Oplist -64 and --exact, where the Oplist given takes them.
const probe = write('probe', new Uint8Array([0x90]));
const oplistExact = spawnSync(oplist, ['-64', probe]).status === 0 && spawnSync(oplist, ['--exact', '-32', probe]).status === 0;
test('the exact modes split a real file as Oplist --parts -64, --exact -32 and --exact -16 do',
     { skip: !oplistExact && 'this Oplist takes neither -64 nor --exact' }, () => {
  for (const [args, options] of [[['-64'], { mode: 64 }], [['--exact', '-32'], { mode: 32, exact: true }],
                                 [['--exact', '-16'], { mode: 16, exact: true }]]) {
    const lines = oplistLines('--parts', ...args, file);
    const starts = opwalk.starts(data, options);
    assert.equal(starts.length, lines.length, args.join(' '));
    for (let i = 0; i < lines.length; ++i) {
      if (starts[i] !== offsetOf(lines[i])) assert.fail(`${args.join(' ')}, start ${i}: ${hex(starts[i], 8)}, Oplist: ${lines[i]}`);
      const line = partsLine(data, starts[i], options);
      if (line !== lines[i]) assert.equal(line, lines[i], args.join(' '));
    }
  }
  // And the byte cases, each in its mode.
  for (const [mode, exact, text, lines] of ExactCases) {
    const args = mode === 64 ? ['-64'] : exact ? ['--exact', `-${mode}`] : [`-${mode}`];
    assert.deepEqual(oplistLines('--parts', ...args, write('exact-case', parseHex(text))), lines, `${args.join(' ')}: ${text}`);
  }
});

// The windowed walk against the lengths at every offset, which the library
// measures otherwise: each start is the last one's length on, or one byte on
// over an invalid byte (a length of 0 before the end).
function checkChain(bytes, options, what) {
  const starts = opwalk.starts(bytes, options);
  const lengths = opwalk.lengthsAtEveryOffset(bytes, options);
  const walked = opwalk.walk(bytes, { ...options, counts: true });
  let invalid = 0;
  assert.equal(starts[0], 0, what);
  for (let i = 0; i + 1 < starts.length; ++i) {
    const length = lengths[starts[i]];
    if (length === 0) invalid += 1;
    if (starts[i + 1] - starts[i] !== (length || 1)) {
      assert.fail(`${what}: start ${hex(starts[i], 8)} length ${length}, next start ${hex(starts[i + 1], 8)}`);
    }
  }
  if (partsLine(bytes, starts[starts.length - 1], options).includes(': invalid')) invalid += 1;
  assert.equal(walked.instructions, starts.length, what);
  assert.equal(walked.invalid, invalid, what);
  const counted = walked.lengthCounts.reduce((sum, count) => sum + count, 0);
  assert.equal(counted, starts.length - invalid, `${what}: every valid instruction has its length counted`);
  assert.equal(walked.opcodeCounts.reduce((sum, count) => sum + count, 0), counted, what);
  return { starts, invalid };
}

test('64-bit code, real and with the windows\' edges: one chain of lengths, its invalid bytes counted', () => {
  const { starts, invalid } = checkChain(data, { mode: 64 }, file);
  assert.ok(invalid < starts.length / 20, `${invalid} invalid of ${starts.length}: real 64-bit code is mostly valid`);
  const partsCounted = opwalk.walk(data, { mode: 64, counts: true }).opcodeCounts;
  assert.equal(partsCounted.length, 16 * 256);
  assert.ok(partsCounted[0x105] > 0, 'SYSCALL (0F 05) is counted in the 0F map, at 0x100 + 05');
  const bytes = edgeCases();
  for (const options of [{ mode: 64 }, { mode: 32, exact: true }, { mode: 16, exact: true }]) {
    checkChain(bytes, options, `edges, ${JSON.stringify(options)}`);
  }
});

test('a file of 200 MB: the count and the last start of Oplist', { timeout: 600000 }, async () => {
  const path = realFile('code-200MB', 200_000_000);
  const starts = opwalk.starts(new Uint8Array(readFileSync(path)));
  const { count, last } = await oplistCountAndLast(path);
  assert.equal(starts.length, count);
  assert.equal(starts[count - 1], offsetOf(last));
});
