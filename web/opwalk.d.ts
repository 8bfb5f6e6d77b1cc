/**
 * The Opwalk walker in JavaScript: splits x86 machine code into
 * instructions, in browsers, in Web Workers and in Node.
 *
 * Every function takes the bytes as a Uint8Array (a Node Buffer is one), read
 * and never changed, and an options object. A bad argument raises TypeError
 * (a wrong kind of value) or RangeError (a wrong value).
 */

/** The mode in bits, as the command line takes it: 32 (the default), 16 or 64. */
export type Mode = 32 | 16 | 64;

export interface Options {
  /** 32 (the default), 16 or 64. 64-bit code is always walked with the exact tables. */
  mode?: Mode;
  /**
   * In 16 and 32 bits, true walks with the exact tables (the processor's
   * lengths, with invalid encodings), false (the default) with the walker's
   * own two tables. 64-bit code has only the exact tables, whatever this says.
   */
  exact?: boolean;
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

/** What the decoding found: an instruction, one that runs past the data, or none (the exact tables). */
export type Status = 'complete' | 'needs more bytes' | 'invalid';

/** The prefix that carries an instruction's extended fields (the exact tables). */
export type Encoding = 'none' | 'rex' | 'vex' | 'evex' | 'xop';

/**
 * What an instruction is made of. Offsets are counted from its first byte; an
 * offset or a size of 0 means that the part is missing. When length is 0 the
 * instruction needs more bytes than the data holds, or is invalid (status
 * says which), and the rest is 0 too.
 */
export interface Parts {
  readonly length: number;
  /**
   * Prefix bytes before the opcode; in the exact tables, before the REX byte
   * or VEX, EVEX or XOP where there is one (a REX byte not directly before the
   * opcode counts among them, for nothing).
   */
  readonly prefixCount: number;
  /** After the prefixes, in bytes: 2 or 4, and 8 in 64-bit code. */
  readonly operandWidth: number;
  /** After the prefixes, in bytes: 2 or 4, and 8 in 64-bit code. */
  readonly addressWidth: number;
  /**
   * 0x00-0xFF, or 0x0F00 plus the byte after 0F; in the exact tables also
   * 0x0F3800 and 0x0F3A00 plus the byte in the 0F 38 and 0F 3A maps, the map
   * times 0x100 plus the byte in EVEX's maps 5 and 6 and XOP's maps 8 to A,
   * and 0x0F0F00 plus 3DNow!'s opcode byte, which comes last.
   */
  readonly opcode: number;
  /** The opcode's table word, with what the ModR/M byte added; 0 in the exact tables. */
  readonly flags: number;
  readonly modrmOffset: number;
  readonly sibOffset: number;
  /** The two-byte field or the address field (displacement, branch target, memory offset, far pointer). */
  readonly fieldOffset: number;
  readonly fieldSize: number;
  readonly immediateOffset: number;
  readonly immediateSize: number;
  /** 'complete' when length is not 0. */
  readonly status: Status;
  /** The REX byte, or VEX, EVEX or XOP: 'none' in the own tables. */
  readonly encoding: Encoding;
  readonly encodingOffset: number;
  /** 1 (REX), 2 (VEX C5), 3 (VEX C4, XOP), 4 (EVEX); 0: none. */
  readonly encodingSize: number;
  /** The opcode map: 0 the one-byte map, 1 0F, 2 0F 38, 3 0F 3A, 5 and 6 EVEX's, 8 to 10 XOP's, 15 3DNow!'s 0F 0F. */
  readonly map: number;
  /** The field is a branch displacement, relative to the next instruction. */
  readonly relative: boolean;
}

export interface WalkResult {
  /** How many instructions the walk found, an invalid byte counting as one. */
  instructions: number;
  /** How many of them are invalid bytes (the exact tables), each walked as an instruction of one byte. */
  invalid: number;
  /** Where the last instruction ends: data.length plus the zero bytes it took past the end. */
  end: number;
  /** With counts: lengthCounts[n] instructions have n bytes (255: 255 or more); invalid bytes are not counted. */
  lengthCounts?: Uint32Array;
  /**
   * With counts: opcodeCounts[op] for op 0x00-0xFF, and [0x100 + b] for 0F b
   * (512 entries); in the exact tables [map * 0x100 + b] for the opcode byte
   * b of each map (4096 entries; Parts.map's numbers).
   */
  opcodeCounts?: Uint32Array;
}

export interface Opwalk {
  /** The walker's version, the same as the programs' (Oplist --version). */
  readonly version: string;
  /** The modes this build walks, in bits. */
  readonly modes: readonly Mode[];
  /** Whether this build has the exact tables (exact: true, and mode 64). */
  readonly exactTables: boolean;

  /** The length of the instruction at data[offset]; 0 when it needs more bytes than data holds, or is invalid. */
  instructionLength(data: Uint8Array, options?: OffsetOptions): number;
  /** What the instruction at data[offset] is made of. */
  parts(data: Uint8Array, options?: OffsetOptions): Parts;
  /**
   * Every instruction start, exactly as Oplist splits data: the last
   * instruction is completed from zero bytes past the end, as the walk does,
   * and in the exact tables an invalid byte is an instruction of one byte.
   */
  starts(data: Uint8Array, options?: ProgressOptions): Uint32Array;
  /**
   * The length of the instruction that would begin at every offset; 0 where it
   * runs past the end, is invalid (the exact tables) or is longer than 255 bytes.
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
