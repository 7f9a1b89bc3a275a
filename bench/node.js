#!/usr/bin/env node
'use strict';
// The Node.js addon against the loop a Node program would write with
// node:crypto, on bench/batch.py's bench records (2,000,000 by default,
// made by the build's batch_bench): tokens() of the whole array,
// tokensAsync() of it, a loop of token(), and the createHash('md5') loop,
// each making the array of all tokens, interleaved over the repetitions,
// each run after a full collection of the heap has settled.
// Every case must give the same tokens. Tokens a second, median (min-max).
//
// Usage: bench/node.js [--build DIR] [--records N] [--repetitions K]
//   (defaults: build/release, 2000000 records, 5 repetitions; the addon from
//   DIR/node/acctoken)
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

// Each case starts from a collected heap, so that none pays for the
// garbage of the one before it (two million strings, and their array).
v8.setFlagsFromString('--expose-gc');
const collect = vm.runInNewContext('gc');
// A collection leaves its sweeping to helper threads; on a machine as busy
// as one core they would take their time from the case that follows.
const settled = () => new Promise((resolve) => setTimeout(resolve, 250));

const option = (name, value) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? value : process.argv[at + 1];
};
const build = path.resolve(option('--build', path.join(__dirname, '..', 'build', 'release')));
const count = Number(option('--records', 2_000_000));
const repetitions = Number(option('--repetitions', 5));
const acctoken = require(path.join(build, 'node', 'acctoken'));

function cryptoTokens(records, suffix) {
  const out = new Array(records.length);
  for (let n = 0; n < records.length; n++) {
    const [identifier, phrase] = records[n];
    let normalised = Buffer.from(identifier);
    if (normalised.length >= suffix.length && normalised.subarray(-suffix.length).equals(suffix)) {
      normalised = normalised.subarray(0, normalised.indexOf(0x40));
    }
    // Buffer has no ASCII-only lower-casing: 'A'-'Z' alone, byte by byte.
    const lowered = Buffer.from(normalised.map((b) => (b >= 0x41 && b <= 0x5a ? b + 0x20 : b)));
    const joined = Buffer.concat([Buffer.from(phrase), lowered]).subarray(0, 1023);
    out[n] = Buffer.from(crypto.createHash('md5').update(joined).digest('hex')).toString('hex');
  }
  return out;
}

async function main() {
  const lines = execFileSync(path.join(build, 'bench', 'batch_bench'), ['records', String(count)],
    { maxBuffer: 1 << 30 }).toString('utf8').split('\n');
  const records = lines.filter((l) => l).map((l) => {
    const tab = l.indexOf('\t');
    return [l.slice(0, tab), l.slice(tab + 1)];
  });
  const suffix = Buffer.from('@' + acctoken.homeDomain);
  const cases = {
    'tokens()': async () => acctoken.tokens(records),
    'tokensAsync()': () => acctoken.tokensAsync(records),
    'token() loop': async () => records.map(([i, p]) => acctoken.token(i, p)),
    'createHash loop': async () => cryptoTokens(records, suffix),
  };
  const first = await cases['createHash loop']();
  const rates = Object.fromEntries(Object.keys(cases).map((name) => [name, []]));
  for (let r = 0; r < repetitions; r++) {
    for (const [name, run] of Object.entries(cases)) {
      collect();
      await settled();
      const began = process.hrtime.bigint();
      const made = await run();
      const seconds = Number(process.hrtime.bigint() - began) / 1e9;
      if (made.length !== first.length || made.some((t, n) => t !== first[n])) {
        throw new Error(`${name} gives other tokens than the createHash loop`);
      }
      rates[name].push(records.length / seconds);
    }
  }
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const fmt = (v) => Math.round(v).toLocaleString('en-US');
  console.log(`${records.length.toLocaleString('en-US')} bench records, ${repetitions} repetitions, ` +
    `Node ${process.version}, engine ${acctoken.engine()}; tokens a second, median (min-max)`);
  for (const [name, runs] of Object.entries(rates)) {
    console.log(`  ${(name + ':').padEnd(18)} ${fmt(median(runs))} (${fmt(Math.min(...runs))}-${fmt(Math.max(...runs))})`);
  }
  const base = median(rates['createHash loop']);
  for (const name of ['tokens()', 'tokensAsync()', 'token() loop']) {
    console.log(`  ${name} over the createHash loop: ${(median(rates[name]) / base).toFixed(2)}`);
  }
}

main();
