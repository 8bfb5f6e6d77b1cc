// What the module's tests and the page's tests share: where the built module
// and the native Oplist are, Oplist's listings, and real files to walk.
//
//   OPWALK_WEB  the built module and page (build-wasm/web)
//   OPLIST      the native Oplist, whose listings the results are held against
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`set ${name} (see web/tests/common.js)`);
  return resolve(value);
}

export const webDir = required('OPWALK_WEB');
export const oplist = required('OPLIST');
export const scratchDir = mkdtempSync(join(tmpdir(), 'opwalk-web-test-'));
process.on('exit', () => rmSync(scratchDir, { recursive: true, force: true }));

export async function loadModule() {
  const { load } = await import(pathToFileURL(join(webDir, 'opwalk.js')).href);
  return load();
}

// Oplist's lines for a file that is not too large to list in memory.
export function oplistLines(...args) {
  const run = spawnSync(oplist, args, { maxBuffer: 1 << 30, encoding: 'latin1' });
  if (run.status !== 0) throw new Error(`Oplist ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.split('\n').filter((line) => line !== '');
}

// The number of lines of a listing, and its last line, streamed.
export async function oplistCountAndLast(...args) {
  const child = spawn(oplist, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const closed = new Promise((done) => child.on('close', done));
  let count = 0;
  let tail = Buffer.alloc(0);  // the bytes after the last newline seen, and the line before
  for await (const chunk of child.stdout) {
    for (let at = chunk.indexOf(10); at >= 0; at = chunk.indexOf(10, at + 1)) count += 1;
    tail = Buffer.concat([tail, chunk]).subarray(-4096);
  }
  const lines = tail.toString('latin1').split('\n').filter((line) => line !== '');
  const last = lines[lines.length - 1] ?? '';
  const status = await closed;
  if (status !== 0) throw new Error(`Oplist ${args.join(' ')} exited with ${status}`);
  return { count, last };
}

// The --parts line of the instruction at `offset`, from the module's
// parts(), in `mode`
// (bits) or { mode, exact }: the walk's last instruction is measured with the
// zero bytes behind the data. In the exact tables the REX byte, VEX, EVEX or
// XOP are named rex, vex, evex or xop, the opcode's bytes run from after them
// to the next part (3DNow!'s opcode byte comes last), and an invalid byte is
// "invalid" and its byte.
export function modulePartsLine(opwalk, data, offset, mode) {
  const options = typeof mode === 'object' ? mode : { mode };
  let bytes = data.subarray(offset);
  let parts = opwalk.parts(data, { offset, ...options });
  if (parts.status === 'needs more bytes') {
    bytes = new Uint8Array(data.length - offset + 32);
    bytes.set(data.subarray(offset));
    parts = opwalk.parts(bytes, options);
  }
  if (parts.status === 'invalid') return `${hex(offset, 8)}: invalid ${hex(bytes[0])}`;
  const words = [];
  const add = (name, from, size) => {
    if (size) words.push(`${name} ${Array.from(bytes.subarray(from, from + size), (b) => hex(b)).join(' ')}`);
  };
  add('prefix', 0, parts.prefixCount);
  add(parts.encoding, parts.encodingOffset, parts.encodingSize);
  const exact = options.exact || options.mode === 64;
  const opcodeAt = parts.prefixCount + parts.encodingSize;
  const next = [parts.modrmOffset, parts.sibOffset, parts.fieldOffset, parts.immediateOffset].find((at) => at > 0);
  const threeDNow = parts.map === 15;
  add('opcode', opcodeAt, exact ? (next ?? parts.length - (threeDNow ? 1 : 0)) - opcodeAt : parts.opcode > 0xff ? 2 : 1);
  if (parts.modrmOffset) add('modrm', parts.modrmOffset, 1);
  if (parts.sibOffset) add('sib', parts.sibOffset, 1);
  add('field', parts.fieldOffset, parts.fieldSize);
  add('immediate', parts.immediateOffset, parts.immediateSize);
  if (threeDNow) add('opcode', parts.length - 1, 1);
  return `${hex(offset, 8)}: ${words.join('  ')}`;
}

const hex = (value, digits = 2) => value.toString(16).toUpperCase().padStart(digits, '0');

// "00000010: prefix 66  opcode C7 ..." as { offset, line }.
export const offsetOf = (line) => parseInt(line.slice(0, line.indexOf(':')), 16);

// Large real files, compiled code, to take bytes from; those missing are left out.
const RealFiles = [
  '/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1',
  '/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus',
  '/usr/bin/cmake',
  '/lib/x86_64-linux-gnu/libc.so.6',
].filter((path) => existsSync(path));

export const smallRealFile = ['/lib/x86_64-linux-gnu/libc.so.6', '/usr/bin/cmake'].find((path) => existsSync(path));

// A file of `bytes` bytes of real code: the real files above one after the
// other, as many times as it takes; made once per name.
export function realFile(name, bytes) {
  const path = join(scratchDir, name);
  if (existsSync(path) && statSync(path).size === bytes) return path;
  if (RealFiles.length === 0) throw new Error('no real file to take code from');
  const out = openSync(path, 'w');
  const buffer = Buffer.alloc(1 << 20);
  let written = 0;
  for (let i = 0; written < bytes; ++i) {
    const input = openSync(RealFiles[i % RealFiles.length], 'r');
    for (let read; written < bytes && (read = readSync(input, buffer, 0, Math.min(buffer.length, bytes - written))) > 0;) {
      writeSync(out, buffer, 0, read);
      written += read;
    }
    closeSync(input);
  }
  closeSync(out);
  return path;
}
