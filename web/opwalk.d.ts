/**
 * The Opwalk walker in JavaScript: splits IA-32 machine code into
 * instructions, in browsers, in Web Workers and in Node.
 *
 * Every function takes the bytes as a Uint8Array (a Node Buffer is one), read
 * and never changed, and an options object. A bad argument raises TypeError
 * (a wrong kind of value) or RangeError (a wrong value).
 */

/** The mode in bits, as the command line takes it: 32 (the default) or 16. */
export type Mode = 32 | 16;

export interface Options {
  /** 32 (the default) or 16. */
  mode?: Mode;
  /** Only false for now: the walker's own tables. */
  exact?: false;
}

export interface OffsetOptions extends Options {
  /** Where the instruction begins: 0 (the default) to data.length. */
  offset?: number;
}

export interface ProgressOptions extends Options {
  /** Called after each window of about a megabyte, with the bytes done and the total. */
  onProgress?: (done: number, total: number) => void;
}

export interface WalkOptions extends ProgressOptions {
  /** Also count the instructions of each length and of each opcode. */
  counts?: boolean;
  /**
   * Receives the starts a block at a time, in order: a fresh array that the
   * callback may keep or transfer, and the bytes walked so far.
   */
  onBlock?: (starts: Uint32Array, walked: number) => void;
}

/**
 * What an instruction is made of. Offsets are counted from its first byte; an
 * offset or a size of 0 means that the part is missing. When length is 0 the
 * instruction needs more bytes than the data holds, and the rest is 0 too.
 */
export interface Parts {
  readonly length: number;
  /** Prefix bytes before the opcode. */
  readonly prefixCount: number;
  /** After the prefixes, in bytes: 2 or 4. */
  readonly operandWidth: number;
  /** After the prefixes, in bytes: 2 or 4. */
  readonly addressWidth: number;
  /** 0x00-0xFF, or 0x0F00 plus the byte after 0F. */
  readonly opcode: number;
  /** The opcode's table word, with what the ModR/M byte added. */
  readonly flags: number;
  readonly modrmOffset: number;
  readonly sibOffset: number;
  /** The two-byte field or the address field (displacement, branch target, memory offset, far pointer). */
  readonly fieldOffset: number;
  readonly fieldSize: number;
  readonly immediateOffset: number;
  readonly immediateSize: number;
}

export interface WalkResult {
  /** How many instructions the walk found. */
  instructions: number;
  /** Where the last instruction ends: data.length plus the zero bytes it took past the end. */
  end: number;
  /** With counts: lengthCounts[n] instructions have n bytes (255: 255 or more). */
  lengthCounts?: Uint32Array;
  /** With counts: opcodeCounts[op] for op 0x00-0xFF, and [0x100 + b] for 0F b. */
  opcodeCounts?: Uint32Array;
}

export interface Opwalk {
  /** The walker's version, the same as the programs' (Oplist --version). */
  readonly version: string;
  /** The modes this build walks, in bits. */
  readonly modes: readonly Mode[];
  /** Whether this build has the exact tables (exact: true). */
  readonly exactTables: boolean;

  /** The length of the instruction at data[offset]; 0 when it needs more bytes than data holds. */
  instructionLength(data: Uint8Array, options?: OffsetOptions): number;
  /** What the instruction at data[offset] is made of. */
  parts(data: Uint8Array, options?: OffsetOptions): Parts;
  /**
   * Every instruction start, exactly as Oplist splits data: the last
   * instruction is completed from zero bytes past the end, as the walk does.
   */
  starts(data: Uint8Array, options?: ProgressOptions): Uint32Array;
  /**
   * The length of the instruction that would begin at every offset; 0 where it
   * runs past the end or is longer than 255 bytes.
   */
  lengthsAtEveryOffset(data: Uint8Array, options?: ProgressOptions): Uint8Array;
  /** The walk of starts(), handing its starts to onBlock, with counts if asked. */
  walk(data: Uint8Array, options?: WalkOptions): WalkResult;
}

export interface LoadOptions {
  /** Where opwalk_core.wasm is (a URL, or a path relative to opwalk.js), or its bytes. */
  wasm?: string | URL | ArrayBuffer | ArrayBufferView;
}

/** Loads the walker. Without options every call resolves to the same object. */
export function load(options?: LoadOptions): Promise<Opwalk>;
