// The page's walk, away from the page's thread: reads the file, walks it, and
// sends the starts back a block at a time as they are found, then the counts.
//
// In:  { id, mode, exact, file }  a File to read and walk
//      { id, mode, exact, bytes } bytes to walk (pasted hex, the example)
//      { id, mode, exact }        the last bytes again, in another mode
// Out: { id, type: 'block', starts, walked, total }   the next starts; `walked` bytes so far
//      { id, type: 'done', instructions, invalid, end, lengthCounts, opcodeCounts, seconds }
//      { id, type: 'error', message }
import { load } from './opwalk.js';

const opwalkReady = load();
let data = new Uint8Array(0);

// A file's first rows come from its first bytes, walked while the rest is
// read, and without the counts: the walk of a file's beginning is the walk of
// the whole file for every instruction that ends inside it.
const FirstBytes = 1 << 20;
const SlackBytes = 32;

self.onmessage = async ({ data: request }) => {
  const { id, mode, exact } = request;
  try {
    const opwalk = await opwalkReady;
    const begin = performance.now();
    let sentBefore = 0;  // the starts before this offset have been sent
    if (request.file) {
      if (request.file.size > FirstBytes / 16) {
        const first = new Uint8Array(await request.file.slice(0, FirstBytes).arrayBuffer());
        const starts = opwalk.starts(first, { mode, exact });
        // The starts up to the first that lies within SlackBytes of the end
        // (or the last) are the whole file's: the instruction before each of
        // them ended inside the first bytes, and was read from them alone (the
        // exact tables read up to SlackBytes from a start, and the zero bytes
        // behind the first bytes could make it invalid, a step of one byte).
        let cut = starts.findIndex((start) => start + SlackBytes > first.length);
        if (cut < 0 || cut > starts.length - 1) cut = starts.length - 1;
        if (cut > 0) {
          sentBefore = starts[cut];
          const sent = starts.slice(0, cut);
          self.postMessage({ id, type: 'block', starts: sent, walked: sentBefore, total: request.file.size },
                           [sent.buffer]);
        }
      }
      data = new Uint8Array(await request.file.arrayBuffer());
    } else if (request.bytes) {
      data = request.bytes;
    }
    // Blocks go out in batches of a few, so that a large file sends tens of
    // messages, not thousands; the first goes out at once, for the first rows.
    let batch = [];
    let batchLength = 0;
    let lastWalked = 0;
    const send = () => {
      if (batch.length === 0) return;
      const starts = batch.length === 1 ? batch[0] : concat(batch, batchLength);
      self.postMessage({ id, type: 'block', starts, walked: lastWalked, total: data.length }, [starts.buffer]);
      batch = [];
      batchLength = 0;
    };
    let sentFirst = false;
    const result = opwalk.walk(data, {
      mode,
      exact,
      counts: true,
      onBlock(starts, walked) {
        if (walked <= sentBefore) return;
        if (starts[0] < sentBefore) starts = starts.subarray(starts.findIndex((start) => start >= sentBefore));
        batch.push(starts);
        batchLength += starts.length;
        lastWalked = walked;
        if (!sentFirst || batchLength >= 1 << 20) {
          sentFirst = true;
          send();
        }
      },
    });
    send();
    const { instructions, invalid, end, lengthCounts, opcodeCounts } = result;
    self.postMessage({ id, type: 'done', instructions, invalid, end, lengthCounts, opcodeCounts,
                       seconds: (performance.now() - begin) / 1000 });
  } catch (error) {
    self.postMessage({ id, type: 'error', message: error.message ?? String(error) });
  }
};

function concat(arrays, length) {
  const joined = new Uint32Array(length);
  let at = 0;
  for (const array of arrays) {
    joined.set(array, at);
    at += array.length;
  }
  return joined;
}
