// The Opwalk walker in JavaScript: splits x86 machine code into instructions,
// in browsers, in Web Workers and in Node.
//
//   import { load } from './opwalk.js';
//   const opwalk = await load();
//   const starts = opwalk.starts(bytes, { mode: 32 });   // Uint32Array
//   const exact = opwalk.starts(bytes, { mode: 64 });    // the processor's lengths
//
// The functions are those of the Python package under JavaScript names. Each
// takes a Uint8Array and an options object; `mode` is 32 (the default), 16 or
// 64 (bits), as on the command line. In 16 and 32 bits the walk follows its
// own two opcode tables, unless `exact: true` picks the exact tables, the
// processor's lengths; 64-bit code is always walked with the exact tables. In
// the exact tables an encoding may be invalid: the walk steps over such a byte
// as an instruction of one byte, and parts() says `status: 'invalid'`. Results
// that hold one entry per instruction or per byte are typed arrays. A bad
// argument raises TypeError (wrong kind) or RangeError (wrong value), with a
// message that says which.
//
// The walker runs in WebAssembly (opwalk_core.js and opwalk_core.wasm, built
// from opwalk_web.cc), on its portable path. The caller's bytes are copied into
// its memory a window at a time, so a file of any size is walked in a few
// megabytes of it; only the results are as large as the file.
import createOpwalkCore from './opwalk_core.js';

// The modes, in bits, and the walker's modes (opwalk::Mode) for each: with
// its own tables, and with the exact tables.
const Modes = new Map([
  [32, { own: 2, exact: 4 }],
  [16, { own: 1, exact: 3 }],
  [64, { own: 5, exact: 5 }],
]);
const isExact = (core) => core >= 3;

const WindowBytes = 1 << 20;  // the bytes copied and walked at a time
const SlackBytes = 32;        // the zero bytes behind the data (opwalk::SlackBytes)
const MaxListedLength = 255;  // lengthsAtEveryOffset lists longer instructions as 0
const PartsFields = 18;       // the words opwalk_web_parts writes
const LengthBins = 256;       // walk()'s lengthCounts
const OpcodeBins = 512;       // walk()'s opcodeCounts in the own tables: 00-FF, then 0x100 + the byte after 0F
const ExactOpcodeBins = 16 * 256;  // ... in the exact tables: the map times 0x100, plus the opcode byte

// DecodedParts' status and encoding, by their values.
const Statuses = ['complete', 'needs more bytes', 'invalid'];
const Encodings = ['none', 'rex', 'vex', 'vex', 'evex', 'xop'];

const CommonOptions = ['mode', 'exact'];

// ---- Arguments --------------------------------------------------------------

function describe(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an Array';
  if (typeof value === 'object') return `a ${value.constructor?.name ?? 'null-prototype object'}`;
  if (typeof value === 'string') return `the string ${JSON.stringify(value.slice(0, 20))}`;
  return `${typeof value} ${String(value)}`;
}

function checkData(name, data) {
  if (!ArrayBuffer.isView(data) || Object.prototype.toString.call(data) !== '[object Uint8Array]') {
    const hint = data instanceof ArrayBuffer ? ' (wrap it: new Uint8Array(buffer))' : '';
    throw new TypeError(`opwalk.${name}: data must be a Uint8Array, not ${describe(data)}${hint}`);
  }
  if (data.length > 0xffffffff) {
    throw new RangeError(`opwalk.${name}: data of ${data.length} bytes is larger than 4 GiB`);
  }
}

// The options as the functions use them: { mode, offset, onProgress, ... },
// `mode` the walker's own (opwalk::Mode).
function readOptions(name, options, known, data) {
  if (options === undefined) options = {};
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    throw new TypeError(`opwalk.${name}: options must be an object such as { mode: 32 }, not ${describe(options)}`);
  }
  for (const key of Object.keys(options)) {
    if (!known.includes(key)) {
      throw new TypeError(`opwalk.${name}: unknown option '${key}' (known: ${known.join(', ')})`);
    }
  }
  const mode = options.mode ?? 32;
  if (typeof mode !== 'number') {
    throw new TypeError(`opwalk.${name}: mode must be a number (bits), not ${describe(mode)}`);
  }
  if (!Modes.has(mode)) {
    throw new RangeError(`opwalk.${name}: mode must be 32, 16 or 64 (bits), not ${mode}`);
  }
  const exact = options.exact ?? false;
  if (typeof exact !== 'boolean') {
    throw new TypeError(`opwalk.${name}: exact must be true or false, not ${describe(exact)}`);
  }
  const modes = Modes.get(mode);
  const read = { mode: exact ? modes.exact : modes.own };
  if (known.includes('offset')) {
    const offset = options.offset ?? 0;
    if (typeof offset !== 'number') {
      throw new TypeError(`opwalk.${name}: offset must be a number, not ${describe(offset)}`);
    }
    if (!Number.isInteger(offset) || offset < 0 || offset > data.length) {
      throw new RangeError(`opwalk.${name}: offset ${offset} outside data of ${data.length} bytes`);
    }
    read.offset = offset;
  }
  for (const callback of ['onProgress', 'onBlock']) {
    if (!known.includes(callback)) continue;
    const value = options[callback];
    if (value !== undefined && typeof value !== 'function') {
      throw new TypeError(`opwalk.${name}: ${callback} must be a function, not ${describe(value)}`);
    }
    read[callback] = value;
  }
  if (known.includes('counts')) {
    const counts = options.counts ?? false;
    if (typeof counts !== 'boolean') {
      throw new TypeError(`opwalk.${name}: counts must be true or false, not ${describe(counts)}`);
    }
    read.counts = counts;
  }
  return read;
}

// ---- The walker over the module's memory ------------------------------------

const align = (address) => (address + 7) & ~7;

function bindCore(core) {
  let scratch = 0;
  let scratchBytes = 0;

  // A block of the module's memory of at least `bytes`, kept from call to call.
  function room(name, bytes) {
    if (bytes > scratchBytes) {
      if (scratch !== 0) core._free(scratch);
      scratchBytes = 0;
      scratch = core._malloc(bytes) >>> 0;
      if (scratch === 0) throw new RangeError(`opwalk.${name}: not enough memory for ${bytes} bytes`);
      scratchBytes = bytes;
    }
    return scratch;
  }

  // Copies data[from, from + size) to `at`, followed by the zero slack.
  function copyIn(at, data, from, size) {
    const heap = core.HEAPU8;  // fetched anew: a memory that grew has a new buffer
    heap.set(data.subarray(from, from + size), at);
    heap.fill(0, at + size, at + size + SlackBytes);
  }

  // The parts of the instruction at data[offset], from as many of its bytes as
  // it needs: a window that doubles until the instruction fits or the data
  // ends (an invalid one in the exact tables, whose instructions are at most
  // 15 bytes, is known from the first window).
  function partsAt(name, data, offset, mode) {
    const available = data.length - offset;
    for (let size = Math.min(available, 64); ; size = Math.min(available, size * 2)) {
      const at = room(name, align(size + SlackBytes) + 4 * PartsFields);
      const out = align(at + size + SlackBytes);
      copyIn(at, data, offset, size);
      const length = core._opwalk_web_parts(at, size, mode, out) >>> 0;
      if (length !== 0 || size === available || isExact(mode)) {
        return core.HEAPU32.slice(out >>> 2, (out >>> 2) + PartsFields);
      }
    }
  }

  // Walks data a window at a time, handing each block of starts to `take` as a
  // view of the module's memory, good until the next window.
  function walkWindows(name, data, { mode, counts, onProgress }, take) {
    const total = data.length;
    let base = 0;  // the window's first byte: an instruction start
    let windowBytes = WindowBytes;
    let instructions = 0;
    let invalid = 0;
    const opcodeBins = isExact(mode) ? ExactOpcodeBins : OpcodeBins;
    const lengthCounts = counts ? new Uint32Array(LengthBins) : undefined;
    const opcodeCounts = counts ? new Uint32Array(opcodeBins) : undefined;
    while (base < total) {
      const size = Math.min(windowBytes, total - base);
      const last = base + size === total;
      const countWords = 1 + (counts ? LengthBins + opcodeBins : 0);  // the invalid bytes, then the counts
      const capacity = Math.min(size, WindowBytes);  // starts at a time
      const at = room(name, align(size + SlackBytes) + 4 * capacity + 8 + 4 * countWords);
      const out = align(at + size + SlackBytes);
      const cursor = out + 4 * capacity;
      const invalidAt = cursor + 8;
      const countsAt = invalidAt + 4;
      copyIn(at, data, base, size);
      core.HEAPU32[cursor >>> 2] = 0;
      core.HEAPU32.fill(0, invalidAt >>> 2, (invalidAt >>> 2) + countWords);
      const count = core._opwalk_web_starts(at, size, last ? 1 : 0, mode, cursor, base, out, capacity,
                                            counts ? countsAt : 0, counts ? countsAt + 4 * LengthBins : 0,
                                            invalidAt) >>> 0;
      const walked = core.HEAPU32[cursor >>> 2];
      if (walked === 0) {
        windowBytes *= 2;  // one instruction longer than the window: a long run of prefixes
        continue;
      }
      const heap = core.HEAPU32;
      invalid += heap[invalidAt >>> 2];
      if (counts) {
        for (let i = 0; i < LengthBins; ++i) lengthCounts[i] += heap[(countsAt >>> 2) + i];
        for (let i = 0; i < opcodeBins; ++i) opcodeCounts[i] += heap[(countsAt >>> 2) + LengthBins + i];
      }
      instructions += count;
      take(core.HEAPU32.subarray(out >>> 2, (out >>> 2) + count), Math.min(base + walked, total));
      base += walked;
      windowBytes = WindowBytes;
      if (onProgress) onProgress(Math.min(base, total), total);
    }
    return { instructions, invalid, end: Math.max(base, total), lengthCounts, opcodeCounts };
  }

  const opwalk = {
    version: readVersion(core),
    modes: Object.freeze([...Modes.keys()]),
    exactTables: true,

    instructionLength(data, options) {
      checkData('instructionLength', data);
      const { mode, offset } = readOptions('instructionLength', options, [...CommonOptions, 'offset'], data);
      return partsAt('instructionLength', data, offset, mode)[0];
    },

    parts(data, options) {
      checkData('parts', data);
      const { mode, offset } = readOptions('parts', options, [...CommonOptions, 'offset'], data);
      const f = partsAt('parts', data, offset, mode);
      return Object.freeze({
        length: f[0], prefixCount: f[1], operandWidth: f[2], addressWidth: f[3], opcode: f[4], flags: f[5],
        modrmOffset: f[6], sibOffset: f[7], fieldOffset: f[8], fieldSize: f[9],
        immediateOffset: f[10], immediateSize: f[11],
        status: Statuses[f[12]], encoding: Encodings[f[13]], encodingOffset: f[14], encodingSize: f[15],
        map: f[16], relative: f[17] !== 0,
      });
    },

    starts(data, options) {
      checkData('starts', data);
      const read = readOptions('starts', options, [...CommonOptions, 'onProgress'], data);
      // Room for an instruction every two bytes, made larger as needed (only
      // a run of one-byte instructions needs more); the starts found are a
      // view of it. The pages never written are never taken from the system.
      let starts = new Uint32Array(Math.ceil(data.length / 2));
      let filled = 0;
      walkWindows('starts', data, read, (block) => {
        if (filled + block.length > starts.length) {
          const larger = new Uint32Array(Math.max(filled + block.length, Math.ceil(starts.length * 1.5)));
          larger.set(starts.subarray(0, filled));
          starts = larger;
        }
        starts.set(block, filled);
        filled += block.length;
      });
      return starts.subarray(0, filled);
    },

    walk(data, options) {
      checkData('walk', data);
      const read = readOptions('walk', options, [...CommonOptions, 'counts', 'onBlock', 'onProgress'], data);
      const { onBlock } = read;
      return walkWindows('walk', data, read, onBlock ? (block, walked) => onBlock(block.slice(), walked) : () => {});
    },

    lengthsAtEveryOffset(data, options) {
      checkData('lengthsAtEveryOffset', data);
      const { mode, onProgress } = readOptions('lengthsAtEveryOffset', options,
                                               [...CommonOptions, 'onProgress'], data);
      // The lengths of [from, to) need the bytes up to MaxListedLength past
      // `to`: a longer instruction is listed as 0 either way (and in the exact
      // tables none is longer than 15 bytes).
      const total = data.length;
      const lengths = new Uint8Array(total);
      for (let from = 0; from < total; from += WindowBytes) {
        const to = Math.min(total, from + WindowBytes);
        const size = Math.min(total, to + MaxListedLength) - from;
        const at = room('lengthsAtEveryOffset', align(size + SlackBytes) + size);
        const out = align(at + size + SlackBytes);
        copyIn(at, data, from, size);
        core._opwalk_lengths_at_every_offset_mode(at, size, mode, out);
        lengths.set(core.HEAPU8.subarray(out, out + (to - from)), from);
        if (onProgress) onProgress(to, total);
      }
      return lengths;
    },
  };
  return Object.freeze(opwalk);
}

function readVersion(core) {
  const heap = core.HEAPU8;
  let end = core._opwalk_version() >>> 0;
  const start = end;
  while (heap[end] !== 0) ++end;
  return String.fromCharCode(...heap.subarray(start, end));
}

// ---- Loading ----------------------------------------------------------------

const isNode = typeof process === 'object' && typeof process.versions?.node === 'string';

// The compiled walker, from `source` (a URL, or the .wasm file's bytes).
async function compile(source) {
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const url = new URL(source, import.meta.url);
  if (isNode && url.protocol === 'file:') {
    const { readFile } = await import('node:fs/promises');
    return WebAssembly.compile(await readFile(url));
  }
  if (WebAssembly.compileStreaming) {
    try {
      return await WebAssembly.compileStreaming(fetch(url));
    } catch (error) {
      // A server that sends the file as something other than application/wasm.
      if (!(error instanceof TypeError)) throw error;
    }
  }
  const bytes = await (await fetch(url)).arrayBuffer();
  return WebAssembly.compile(bytes);
}

let loaded;

/**
 * Loads the walker; resolves to the object that holds its functions. With no
 * argument, opwalk_core.wasm is taken from beside this file, and every call
 * gives the same object. `options.wasm` names another place for it (a URL or
 * a path relative to this file), or gives its bytes.
 */
export function load(options = {}) {
  if (options === null || typeof options !== 'object') {
    return Promise.reject(new TypeError(`opwalk.load: options must be an object, not ${describe(options)}`));
  }
  const source = options.wasm ?? './opwalk_core.wasm';
  const start = async () => {
    const compiled = await compile(source);
    let failed;
    const failure = new Promise((_, reject) => {
      failed = reject;
    });
    const ready = createOpwalkCore({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((instance) => receive(instance, compiled), failed);
        return {};
      },
    });
    return bindCore(await Promise.race([ready, failure]));
  };
  if (options.wasm !== undefined) return start();
  loaded ??= start().catch((error) => {
    loaded = undefined;
    throw error;
  });
  return loaded;
}
