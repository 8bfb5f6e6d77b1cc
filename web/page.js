// The page: opens a file, a paste of hex or the example; has the walk done in
// a worker (walk_worker.js), which sends the starts a block at a time; and
// shows the listing, the selected instruction explained, and the counts.
//
// The page's own thread keeps the bytes and the starts, and asks the walker
// (through opwalk.js, loaded here too) for the parts of the rows in view only.
import { load } from './opwalk.js';
import { Listing } from './listing.js';
import { Parts, escapeHtml, explain, hex, partRanges } from './explain.js';
import { ExampleHex, ExampleName } from './example.js';

const ProgressFrom = 4 << 20;  // bytes: a smaller file is walked before a bar would show
const FirstBytes = 1 << 20;    // bytes read first, for the first rows (as walk_worker.js walks them)
const RowBytesShown = 32;      // a longer instruction (a long run of prefixes) shows its first bytes
const SlackBytes = 32;

const $ = (id) => document.getElementById(id);
const status = $('status');
const progress = $('progress');

let opwalk;
const worker = new Worker(new URL('./walk_worker.js', import.meta.url), { type: 'module' });

// What is shown: the bytes, and the starts as they arrive, in blocks.
const shown = {
  name: '',
  size: 0,         // bytes
  data: new Uint8Array(0),  // the bytes read so far (see partial)
  mode: 32,
  exact: false,    // the exact tables in 16 and 32 bits; 64-bit code always has them
  walkId: 0,
  readId: 0,       // the file being read; a walk in another mode reads nothing
  partial: false,  // only the first bytes of the file are read yet
  blocks: [],
  firstRows: [0],  // firstRows[b]: the row of blocks[b][0]; the last entry is the row count
  walked: 0,
  done: false,
  end: 0,
  names: false,
  version: 0,      // changes whenever the rows' text may change
  openedAt: 0,
  firstRowsShown: false,
  lastBlock: 0,
};

const rowCount = () => shown.firstRows[shown.firstRows.length - 1];

// The rows that can be shown: while only the first bytes are read, those of
// the first block, which the worker found in the same first bytes.
const listedRows = () => (shown.partial ? Math.min(rowCount(), shown.firstRows[1] ?? 0) : rowCount());

function blockOf(row) {
  const firstRows = shown.firstRows;
  let block = shown.lastBlock;
  if (!(firstRows[block] <= row && row < firstRows[block + 1])) {
    let low = 0;
    let high = shown.blocks.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (firstRows[middle] <= row) low = middle;
      else high = middle - 1;
    }
    block = low;
    shown.lastBlock = block;
  }
  return block;
}

function rowStart(row) {
  const block = blockOf(row);
  return shown.blocks[block][row - shown.firstRows[block]];
}

function rowEnd(row) {
  if (row + 1 < rowCount()) return rowStart(row + 1);
  return shown.done ? shown.end : shown.walked;
}

// The row of the instruction that holds byte `offset`.
function rowOf(offset) {
  let low = 0;
  let high = rowCount() - 1;
  while (low < high) {
    const middle = Math.floor((low + high + 1) / 2);
    if (rowStart(middle) <= offset) low = middle;
    else high = middle - 1;
  }
  return low;
}

const walkOptions = () => ({ mode: shown.mode, exact: shown.exact });
const exactWalk = () => shown.exact || shown.mode === 64;

// The instruction at `offset`, as the walk measures it: the last one is
// completed from the zero slack, and an invalid byte (the exact tables) is an
// instruction of its own, of one byte.
function instructionAt(offset) {
  const data = shown.data;
  const options = walkOptions();
  let parts = opwalk.parts(data, { offset, ...options });
  let bytes;
  if (parts.status === 'needs more bytes') {
    bytes = new Uint8Array(data.length - offset + SlackBytes);
    bytes.set(data.subarray(offset));
    parts = opwalk.parts(bytes, options);
  } else {
    bytes = data.subarray(offset, offset + Math.max(parts.length, 1));
  }
  if (parts.status === 'invalid') parts = { ...parts, length: 1 };
  return { offset, parts, bytes, inData: Math.min(parts.length, data.length - offset) };
}

function rowHtml(row) {
  const { offset, parts, bytes, inData } = instructionAt(rowStart(row));
  let html = `<span class="offset">${hex(offset, 8)}</span>`;
  let shownBytes = 0;
  for (const [name, from, to] of partRanges(parts)) {
    if (shownBytes >= RowBytesShown) break;
    const last = Math.min(to, from + RowBytesShown - shownBytes);
    let text = shown.names ? `<span class="name">${name}</span>` : '';
    for (let i = from; i < last; ++i) {
      const digits = hex(bytes[i]);
      text += (i > from ? ' ' : '') + (i >= inData ? `<span class="slack" title="slack: a zero byte past the end">${digits}</span>` : digits);
    }
    shownBytes += last - from;
    html += `<span class="part p-${name}" title="${name}">${text}</span>`;
  }
  if (parts.length > shownBytes) html += `<span class="more">… ${parts.length.toLocaleString('en')} bytes in all</span>`;
  return html;
}

// The row as Oplist --parts lists it: "00000010: prefix 66  opcode F7 ...".
function rowLabel(row) {
  const { offset, parts, bytes } = instructionAt(rowStart(row));
  const words = partRanges(parts).map(([name, from, to]) => {
    const shownTo = Math.min(to, from + RowBytesShown);
    const more = to > shownTo ? ` and ${to - shownTo} more bytes` : '';
    return `${name} ${Array.from(bytes.subarray(from, shownTo), (b) => hex(b)).join(' ')}${more}`;
  });
  return `${hex(offset, 8)}: ${words.join('  ')}`;
}

const listing = new Listing($('listing'), { onSelect: showSelected });

function refreshListing(options) {
  const rows = shown.data.length > 0 ? listedRows() : 0;
  listing.setSource({ rows, rowHtml, label: rowLabel, version: shown.version }, options);
  if (!shown.firstRowsShown && rows > 0) {
    shown.firstRowsShown = true;
    const ms = performance.now() - shown.openedAt;
    document.body.dataset.firstRowsMs = ms.toFixed(1);
  }
}

// The page is ready once the walk is done and the whole file is read, in
// either order: every row can then be shown.
function markReady() {
  if (shown.done && !shown.partial) document.body.dataset.state = 'ready';
}

function showSelected(row) {
  const instruction = instructionAt(rowStart(row));
  $('explain').innerHTML = explain({ ...instruction, index: row, count: rowCount(), mode: shown.mode, exact: exactWalk() });
}

// ---- Status ------------------------------------------------------------------

function say(text, { error = false } = {}) {
  status.textContent = text;
  status.classList.toggle('error', error);
  if (error) document.body.dataset.state = 'error';
}

// "the 32-bit mode", "the exact 32-bit mode", "the 64-bit mode".
const modeWords = () => `the ${shown.exact && shown.mode !== 64 ? 'exact ' : ''}${shown.mode}-bit mode`;

const megabytes = (bytes) => (bytes >= 1e6 ? `${(bytes / 1e6).toFixed(1)} MB` : `${bytes.toLocaleString('en')} bytes`);

// ---- The walk -------------------------------------------------------------------

// Starts a walk of a File, of bytes, or (neither) of the same bytes in the current mode.
function walk({ name, file, bytes }) {
  const id = ++shown.walkId;
  shown.openedAt = performance.now();
  shown.firstRowsShown = false;
  shown.blocks = [];
  shown.firstRows = [0];
  shown.lastBlock = 0;
  shown.walked = 0;
  shown.done = false;
  shown.version += 1;
  document.body.dataset.state = 'walking';
  delete document.body.dataset.firstRowsMs;
  if (name !== undefined) shown.name = name;
  const size = file ? file.size : bytes ? bytes.length : shown.size;
  shown.size = size;
  progress.hidden = size < ProgressFrom;
  progress.value = 0;
  say(`Walking ${shown.name} (${megabytes(size)}) in ${modeWords()}…`);
  $('explain').innerHTML = '<h2 id="explain-title">Instruction</h2><p>Select a row to see what its parts mean.</p>';
  $('lengths').innerHTML = '<p class="muted">After the walk.</p>';
  $('opcodes').innerHTML = '<p class="muted">After the walk.</p>';
  refreshListing();
  if (file) {
    // The first bytes are read first, for the first rows, which the worker
    // sends first; the rows past them wait for the whole file.
    shown.data = new Uint8Array(0);
    shown.partial = true;
    worker.postMessage({ id, ...walkOptions(), file });
    const reading = ++shown.readId;
    const read = (blob, whole) => blob.arrayBuffer().then((buffer) => {
      if (reading !== shown.readId || !shown.partial) return;
      shown.data = new Uint8Array(buffer);
      shown.partial = !whole;
      refreshListing({ keepPlace: true });
      markReady();
    }, (error) => say(`Could not read ${file.name}: ${error.message}`, { error: true }));
    read(file.slice(0, FirstBytes), file.size <= FirstBytes).then(() => read(file, true));
  } else if (bytes) {
    shown.readId += 1;
    shown.data = bytes;
    shown.partial = false;
    worker.postMessage({ id, ...walkOptions(), bytes });
  } else {
    worker.postMessage({ id, ...walkOptions() });
  }
}

worker.onmessage = ({ data: message }) => {
  if (message.id !== shown.walkId) return;  // a walk given up for a newer one
  if (message.type === 'block') {
    shown.blocks.push(message.starts);
    shown.firstRows.push(rowCount() + message.starts.length);
    shown.walked = message.walked;
    progress.value = message.total ? message.walked / message.total : 1;
    refreshListing({ keepPlace: true });
  } else if (message.type === 'done') {
    shown.done = true;
    shown.end = message.end;
    shown.version += 1;
    progress.hidden = true;
    refreshListing({ keepPlace: true });
    const slack = message.end - shown.size;
    const invalid = message.invalid > 0 ? ` (${message.invalid.toLocaleString('en')} of them invalid bytes)` : '';
    say(`${shown.name}: ${megabytes(shown.size)}, ${message.instructions.toLocaleString('en')} instructions${invalid} in ${modeWords()}` +
        `${slack > 0 ? `, the last completed by ${slack} zero byte${slack === 1 ? '' : 's'}` : ''}; walked in ${message.seconds.toFixed(2)} s.`);
    showCounts(message);
    document.body.dataset.walkedMs = (performance.now() - shown.openedAt).toFixed(1);
    markReady();
  } else if (message.type === 'error') {
    progress.hidden = true;
    say(`The walk failed: ${message.message}`, { error: true });
  }
};
worker.onerror = (event) => {
  event.preventDefault();
  say(`The walker's worker failed: ${event.message ?? 'it could not start'}`, { error: true });
};

// ---- Counts -----------------------------------------------------------------------

function barsTable(rows, total, caption) {
  const most = Math.max(1, ...rows.map(([, count]) => count));
  const body = rows.map(([label, count]) => {
    const share = total ? (100 * count) / total : 0;
    return `<tr><th scope="row">${label}</th><td class="bar-cell"><div class="bar" data-width="${(100 * count) / most}"></div></td>` +
           `<td class="count">${count.toLocaleString('en')} (${share.toFixed(share < 10 ? 1 : 0)}%)</td></tr>`;
  });
  return `<table><caption class="visually-hidden">${caption}</caption><tbody>${body.join('')}</tbody></table>`;
}

// Bars get their widths through the style object: the page's policy allows no style attributes.
function setBarWidths(element) {
  for (const bar of element.querySelectorAll('.bar')) bar.style.width = `${bar.dataset.width}%`;
}

// An opcode's name in walk()'s opcodeCounts: in the exact tables the index
// is its map times 0x100 plus its byte (the own tables have maps 0 and 1 only).
const MapEscapes = { 0: '', 1: '0F ', 2: '0F 38 ', 3: '0F 3A ', 5: 'map5 ', 6: 'map6 ', 8: 'xop8 ', 9: 'xop9 ', 10: 'xopA ', 15: '0F 0F ' };
const opcodeName = (index) => `${MapEscapes[index >> 8] ?? `map${index >> 8} `}${hex(index & 0xff)}`;

function showCounts({ instructions, invalid, lengthCounts, opcodeCounts }) {
  const lengths = [];
  let longer = 0;
  for (let length = 1; length < lengthCounts.length; ++length) {
    if (length <= 15) lengths.push([`${length}`, lengthCounts[length]]);
    else longer += lengthCounts[length];
  }
  while (lengths.length > 1 && lengths[lengths.length - 1][1] === 0) lengths.pop();
  if (longer) lengths.push(['16+', longer]);
  const lengthRows = lengths.map(([label, count]) => [`${label} B`, count]);
  if (invalid > 0) lengthRows.push(['invalid', invalid]);
  $('lengths').innerHTML = barsTable(lengthRows, instructions, 'Instructions by length in bytes');
  const opcodes = Array.from(opcodeCounts, (count, index) => [opcodeName(index), count])
    .filter(([, count]) => count > 0)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 12);
  $('opcodes').innerHTML = barsTable(opcodes, instructions, 'The most frequent opcodes');
  setBarWidths($('lengths'));
  setBarWidths($('opcodes'));
}

// ---- Input ------------------------------------------------------------------------

function openFile(file) {
  if (!file) return;
  walk({ name: file.name, file });
}

function parseHex(text) {
  const digits = text.replace(/0x/gi, '').replace(/[\s,;:]+/g, '');
  if (!/^[0-9a-fA-F]*$/.test(digits)) {
    const bad = digits.match(/[^0-9a-fA-F]/)[0];
    throw new Error(`"${bad}" is not a hex digit`);
  }
  if (digits.length % 2) throw new Error(`an odd number of hex digits (${digits.length})`);
  const bytes = new Uint8Array(digits.length / 2);
  for (let i = 0; i < bytes.length; ++i) bytes[i] = parseInt(digits.substr(2 * i, 2), 16);
  return bytes;
}

function openExample() {
  walk({ name: ExampleName, bytes: parseHex(ExampleHex) });
}

function jump() {
  const text = $('jump').value.trim().replace(/^0x/i, '');
  if (!/^[0-9a-fA-F]+$/.test(text)) {
    say(`Jump to offset: "${$('jump').value}" is not an offset in hex`, { error: true });
    return;
  }
  const offset = parseInt(text, 16);
  if (offset >= shown.data.length) {
    say(`Jump to offset: 0x${hex(offset)} is past the end of the data (${shown.data.length.toLocaleString('en')} bytes)`, { error: true });
    return;
  }
  if (!shown.done && offset >= shown.walked) {
    say(`Jump to offset: the walk has not reached 0x${hex(offset)} yet`);
    return;
  }
  const row = rowOf(offset);
  listing.select(row, { focus: true, center: true });
  const start = rowStart(row);
  if (start !== offset) say(`Offset 0x${hex(offset)} is inside the instruction at 0x${hex(start)}.`);
}

function wireInputs() {
  $('file').addEventListener('change', (event) => openFile(event.target.files[0]));
  $('example-button').addEventListener('click', () => {
    if (location.hash === '#example') openExample();
    else location.hash = '#example';
  });
  for (const radio of document.querySelectorAll('input[name="mode"]')) {
    radio.addEventListener('change', () => {
      shown.mode = Number(radio.value);
      showExactSwitch();
      if (shown.data.length > 0 || shown.name) walk({});
    });
  }
  $('exact').addEventListener('change', (event) => {
    shown.exact = event.target.checked;
    if (shown.mode !== 64 && (shown.data.length > 0 || shown.name)) walk({});
  });
  $('controls').addEventListener('submit', (event) => {
    event.preventDefault();
    jump();
  });
  $('names').addEventListener('change', (event) => {
    shown.names = event.target.checked;
    shown.version += 1;
    refreshListing({ keepPlace: true });
  });
  $('hex-walk').addEventListener('click', () => {
    try {
      const bytes = parseHex($('hex').value);
      if (bytes.length === 0) throw new Error('no bytes');
      walk({ name: 'pasted bytes', bytes });
    } catch (error) {
      say(`Paste hex: ${error.message}`, { error: true });
    }
  });
  window.addEventListener('hashchange', () => {
    if (location.hash === '#example') openExample();
  });

  // Drag and drop, anywhere on the page.
  const drop = $('drop');
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer?.types.includes('Files')) return;
    depth += 1;
    drop.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) drop.hidden = true;
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    drop.hidden = true;
    openFile(event.dataTransfer?.files[0]);
  });
}

// 64-bit code has only the exact tables: the switch shows them on, and fixed.
function showExactSwitch() {
  const exact = $('exact');
  exact.checked = shown.mode === 64 || shown.exact;
  exact.disabled = shown.mode === 64;
}

function fillLegend() {
  $('legend').innerHTML = Parts.map(([name, words]) => `<li><span class="part p-${name}">${name}</span> ${escapeHtml(words)}</li>`).join('');
}

async function start() {
  fillLegend();
  wireInputs();
  try {
    opwalk = await load();
  } catch (error) {
    const hint = location.protocol === 'file:' ? ' Serve this folder over HTTP, e.g. python3 -m http.server.' : '';
    say(`The walker could not be loaded: ${error.message}.${hint}`, { error: true });
    return;
  }
  showExactSwitch();
  document.body.dataset.state = 'empty';
  say(`Open a file, drop one here, paste hex, or try the example. Walker ${opwalk.version}.`);
  if (location.hash === '#example') openExample();
}

start();
