// The module's declarations as a caller meets them: checked by
// tsc --strict --noEmit (web/tests/tsconfig.json), never run. Each line after
// an expect-error comment must be refused.
import { load, type Encoding, type Opwalk, type Parts, type Status, type WalkResult } from '../opwalk.js';

async function use(): Promise<void> {
  const opwalk: Opwalk = await load();
  const again: Promise<Opwalk> = load({ wasm: new URL('https://example.org/opwalk_core.wasm') });
  void again;
  const bytes = new Uint8Array([0x66, 0xf7, 0x84, 0x24, 0x10, 0, 0, 0, 0x34, 0x12]);

  const length: number = opwalk.instructionLength(bytes, { offset: 0, mode: 16 });
  const parts: Parts = opwalk.parts(bytes, { mode: 32 });
  const sum: number = parts.prefixCount + parts.opcode + parts.immediateSize + length;
  const starts: Uint32Array = opwalk.starts(bytes, { onProgress: (done: number, total: number) => done / total });
  const lengths: Uint8Array = opwalk.lengthsAtEveryOffset(bytes);
  const walked: WalkResult = opwalk.walk(bytes, { counts: true, onBlock: (block: Uint32Array, at: number) => block[0] + at });
  const counts: number = (walked.lengthCounts?.[1] ?? 0) + walked.instructions + walked.end;
  const modes: readonly (16 | 32 | 64)[] = opwalk.modes;
  void [sum, starts, lengths, counts, modes, opwalk.version.length, opwalk.exactTables];
  opwalk.starts(bytes, { exact: false });
  opwalk.starts(bytes, { mode: 64 });
  opwalk.starts(bytes, { mode: 16, exact: true });
  const exact: Parts = opwalk.parts(bytes, { mode: 64, offset: 0 });
  const status: Status = exact.status;
  const encoding: Encoding = exact.encoding;
  const branch: boolean = exact.relative;
  const where: number = exact.encodingOffset + exact.encodingSize + exact.map + walked.invalid;
  void [status, encoding, branch, where];

  // @ts-expect-error: 8 is no mode
  opwalk.starts(bytes, { mode: 8 });
  // @ts-expect-error: exact is true or false
  opwalk.starts(bytes, { exact: 1 });
  // @ts-expect-error: a status is one of three words
  const wrong: Status = 'valid';
  void wrong;
  // @ts-expect-error: bytes come as a Uint8Array
  opwalk.starts([0x90]);
  // @ts-expect-error: starts takes no offset
  opwalk.starts(bytes, { offset: 1 });
  // @ts-expect-error: the results are read-only
  parts.length = 3;
}

void use;
