'use strict';
// Account tokens of identifiers and phrases: token() of one pair, tokens()
// of an array of pairs, and tokensAsync(), the same made on the libuv thread
// pool a chunk at a time, so that the event loop keeps running.
//
// The bulk calls lay each chunk's texts end to end in one Uint8Array here,
// where the JIT reads the pairs far faster than Node-API can, and hand the
// addon the bytes and their lengths in one call; the addon clears the bytes
// and gives one string of the chunk's tokens, cut here into 64-character
// pieces. A record that is not laid out here (one this code cannot read as
// a pair of texts) goes through the addon's own reading, which refuses it
// or makes its token as token() would.
const native = require('./build/Release/acctoken.node');

// Records a chunk at most: what tokensAsync() lays out on the main thread
// before each trip to the thread pool, a fraction of a millisecond, and few
// enough that the chunk's string of tokens (64 KiB) is an ordinary object
// of V8's young heap rather than a large one, which takes new pages each.
const CHUNK = Math.min(1024, native.recordsACall);
const TOKEN = 64;

const notPairs = 'records must be an array of [identifier, phrase] pairs';

// Whether a value is a text: a string, or a Uint8Array (a Buffer is one).
function isText(value) {
  return typeof value === 'string' || value instanceof Uint8Array;
}

// The bytes a text can take at most: three a UTF-16 unit of a string.
function room(text) {
  return typeof text === 'string' ? 3 * text.length : text.length;
}

// Writes a text's bytes into bytes at at: a string's UTF-8, a Uint8Array's
// own bytes. The end, or -1 for a string with a lone surrogate, which has
// no UTF-8 form and is the addon's to refuse.
function put(text, bytes, at) {
  if (typeof text !== 'string') {
    bytes.set(text, at);
    return at + text.length;
  }
  for (let i = 0; i < text.length; i++) {
    let c = text.charCodeAt(i);
    if (c < 0x80) {
      bytes[at++] = c;
    } else if (c < 0x800) {
      bytes[at++] = 0xc0 | (c >> 6);
      bytes[at++] = 0x80 | (c & 0x3f);
    } else if (c < 0xd800 || c > 0xdfff) {
      bytes[at++] = 0xe0 | (c >> 12);
      bytes[at++] = 0x80 | ((c >> 6) & 0x3f);
      bytes[at++] = 0x80 | (c & 0x3f);
    } else {
      const low = c <= 0xdbff && i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
      if (low < 0xdc00 || low > 0xdfff) return -1;
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      i++;
      bytes[at++] = 0xf0 | (c >> 18);
      bytes[at++] = 0x80 | ((c >> 12) & 0x3f);
      bytes[at++] = 0x80 | ((c >> 6) & 0x3f);
      bytes[at++] = 0x80 | (c & 0x3f);
    }
  }
  return at;
}

// The scratch of one bulk call: the laid-out texts and their lengths. Its
// own for each call, so that calls never share one.
function scratch(records) {
  return {
    bytes: Buffer.alloc(Math.min(1 << 20, Math.max(4096, 128 * records.length))),
    lengths: new Uint32Array(2 * CHUNK),
  };
}

// How many records from first on are pairs of texts that the scratch has
// room for at most (grown for a single record larger than it).
function pairs(records, first, work) {
  const end = Math.min(records.length, first + CHUNK);
  let most = 0;
  for (let n = first; n < end; n++) {
    const pair = records[n];
    if (!Array.isArray(pair) || pair.length !== 2 || !isText(pair[0]) || !isText(pair[1])) {
      return n - first;
    }
    const more = room(pair[0]) + room(pair[1]);
    if (most + more > work.bytes.length) {
      if (n > first) return n - first;
      work.bytes = Buffer.alloc(2 * more);
    }
    most += more;
  }
  return end - first;
}

// Lays out count records whose strings are ASCII alone: runs of strings
// joined and written by one Buffer write each, which is what makes the
// bulk calls fast. False, at the first character past ASCII, when the
// lengths of the strings' units are not those of their bytes.
function join(records, first, count, work) {
  let joined = '';
  let at = 0;
  for (let n = 0; n < 2 * count; n++) {
    const text = records[first + (n >> 1)][n & 1];
    if (typeof text === 'string') {
      joined += text;
    } else {
      const written = work.bytes.write(joined, at);
      if (written !== joined.length) return false;
      at += written;
      joined = '';
      work.bytes.set(text, at);
      at += text.length;
    }
    work.lengths[n] = text.length;
  }
  return work.bytes.write(joined, at) === joined.length;
}

// Lays out count records a text at a time: how many before the first with
// a lone surrogate, whose bytes are cleared.
function putEach(records, first, count, work) {
  let at = 0;
  for (let n = 0; n < 2 * count; n++) {
    const end = put(records[first + (n >> 1)][n & 1], work.bytes, at);
    if (end < 0) {
      const whole = n & ~1;
      const kept = work.lengths.subarray(0, whole).reduce((sum, length) => sum + length, 0);
      work.bytes.fill(0, kept);
      return whole >> 1;
    }
    work.lengths[n] = end - at;
    at = end;
  }
  return count;
}

// Lays out records from first on into the scratch: how many, 0 when
// records[first] is not laid out here.
function layOut(records, first, work) {
  const count = pairs(records, first, work);
  if (count === 0 || join(records, first, count, work)) return count;
  work.bytes.fill(0);
  return putEach(records, first, count, work);
}

// out[first...] = the pieces of one string of tokens.
function cut(all, out, first) {
  for (let n = 0; n * TOKEN < all.length; n++) out[first + n] = all.slice(n * TOKEN, (n + 1) * TOKEN);
}

// The chunks of a bulk call, laid out in the scratch in turn, each as
// [first, count] for the addon to make; a record that is not laid out gets
// its token, or its error, from the addon's own reading in between.
function* chunks(records, work, out) {
  for (let first = 0; first < records.length;) {
    const count = layOut(records, first, work);
    if (count === 0) {
      native.tokensExact(records, first, 1, out);
      first += 1;
    } else {
      yield [first, count];
      first += count;
    }
  }
}

/**
 * The tokens of records, in their order: an array of strings. Throws
 * RangeError or TypeError naming the first bad record and its field.
 */
function tokens(records) {
  if (!Array.isArray(records)) throw new TypeError(notPairs);
  const out = new Array(records.length);
  const work = scratch(records);
  for (const [first, count] of chunks(records, work, out)) {
    cut(native.tokensOf(work.bytes, work.lengths, count, first), out, first);
  }
  return out;
}

/**
 * The tokens of records, made on the thread pool: a Promise of an array of
 * strings in the records' order, or rejected as tokens() would throw.
 */
async function tokensAsync(records) {
  if (!Array.isArray(records)) throw new TypeError(notPairs);
  const out = new Array(records.length);
  const work = scratch(records);
  for (const [first, count] of chunks(records, work, out)) {
    cut(await native.tokensOfAsync(work.bytes, work.lengths, count, first), out, first);
  }
  return out;
}

module.exports = {
  token: native.token,
  tokens,
  tokensAsync,
  verify: native.verify,
  engine: native.engine,
  homeDomain: native.homeDomain,
  version: native.version,
};
if (native._useEngine) {
  Object.defineProperty(module.exports, '_useEngine', { value: native._useEngine });
}
