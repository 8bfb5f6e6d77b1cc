// The module's declarations as a caller meets them: checked by
// tsc --strict --noEmit (web/tests/tsconfig.json), never run. Each line after
// an expect-error comment must be refused.
import { load, type Opwalk, type Parts, type WalkResult } from '../opwalk.js';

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
  const modes: readonly (16 | 32)[] = opwalk.modes;
  void [sum, starts, lengths, counts, modes, opwalk.version.length, opwalk.exactTables];
  opwalk.starts(bytes, { exact: false });

  // @ts-expect-error: mode 64 is not a mode of this build
  opwalk.starts(bytes, { mode: 64 });
  // @ts-expect-error: the exact tables are not in this build
  opwalk.starts(bytes, { exact: true });
  // @ts-expect-error: bytes come as a Uint8Array
  opwalk.starts([0x90]);
  // @ts-expect-error: starts takes no offset
  opwalk.starts(bytes, { offset: 1 });
  // @ts-expect-error: the results are read-only
  parts.length = 3;
}

void use;
