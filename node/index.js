'use strict';
// Account tokens of identifiers and phrases: token() of one pair, tokens()
// of an array of pairs, and tokensAsync(), the same made on the libuv thread
// pool a chunk at a time, so that the event loop keeps running.
const native = require('./build/Release/acctoken.node');

// Records that tokensAsync() copies on the main thread before each trip to
// the thread pool: a few milliseconds of the event loop's time at most.
const CHUNK = native.recordsACall;

/**
 * The tokens of records, made on the thread pool: a Promise of an array of
 * strings in the records' order, or rejected as tokens() would throw.
 */
async function tokensAsync(records) {
  if (!Array.isArray(records)) {
    throw new TypeError('records must be an array of [identifier, phrase] pairs');
  }
  const out = new Array(records.length);
  for (let first = 0; first < records.length; first += CHUNK) {
    await native.tokensChunk(records, first, Math.min(CHUNK, records.length - first), out);
  }
  return out;
}

module.exports = {
  token: native.token,
  tokens: native.tokens,
  tokensAsync,
  verify: native.verify,
  engine: native.engine,
  homeDomain: native.homeDomain,
  version: native.version,
};
if (native._useEngine) {
  Object.defineProperty(module.exports, '_useEngine', { value: native._useEngine });
}
