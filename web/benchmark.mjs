// Bytes per second of the module's walks in Node, on real files:
//
//   node web/benchmark.mjs BUILD_WASM_DIR/web/opwalk.js [FILE...]
//
// For each file: the walk alone (walk, which keeps no start), starts, walk with
// counts, and lengthsAtEveryOffset, in the 32-bit mode of the own tables; then
// walk, walk with counts and lengthsAtEveryOffset in the 64-bit mode (the
// exact tables); each the median of several runs, after one run to warm up. Set
// beside walk_benchmark's native paths on the same files (README, Performance).
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [modulePath, ...files] = process.argv.slice(2);
if (!modulePath) {
  console.error('Usage: node benchmark.mjs OPWALK_JS [FILE...]');
  process.exit(2);
}
const { load } = await import(pathToFileURL(modulePath).href);
const opwalk = await load();
const defaults = ['/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1', '/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus'];
const runs = 7;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

// MB/s over the wall-clock time and over the process's processor time, as
// Google Benchmark counts its bytes_per_second (walk_benchmark): on a busy
// machine the second is the steadier.
function measure(run, bytes) {
  run();
  const wall = [];
  const cpu = [];
  for (let i = 0; i < runs; ++i) {
    const begin = process.hrtime.bigint();
    const used = process.cpuUsage();
    run();
    const { user, system } = process.cpuUsage(used);
    wall.push(Number(process.hrtime.bigint() - begin) / 1e9);
    cpu.push((user + system) / 1e6);
  }
  return [bytes / median(wall) / 1e6, bytes / median(cpu) / 1e6];
}

for (const file of files.length ? files : defaults) {
  let data;
  try {
    data = new Uint8Array(readFileSync(file));
  } catch {
    continue;
  }
  const name = file.split('/').pop();
  const cases = {
    walk: () => opwalk.walk(data),
    starts: () => opwalk.starts(data),
    'walk, counts': () => opwalk.walk(data, { counts: true }),
    lengthsAtEveryOffset: () => opwalk.lengthsAtEveryOffset(data),
    'walk, 64-bit': () => opwalk.walk(data, { mode: 64 }),
    'walk, counts, 64-bit': () => opwalk.walk(data, { mode: 64, counts: true }),
    'lengths..., 64-bit': () => opwalk.lengthsAtEveryOffset(data, { mode: 64 }),
  };
  for (const [what, run] of Object.entries(cases)) {
    const [wall, cpu] = measure(run, data.length).map((rate) => rate.toFixed(0).padStart(5));
    console.log(`${name} (${(data.length / 1e6).toFixed(1)} MB)  ${what.padEnd(22)} ${wall} MB/s, ${cpu} MB/s of processor time`);
  }
}
