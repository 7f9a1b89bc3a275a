'use strict';
// The addon against a model of the rules written with node:crypto, on the
// edge records every binding shares and on random ones; the README's token;
// the refusals; each lane engine forced; and the event loop kept running
// while tokensAsync() works through 2,000,000 records.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

// The package as built (ACCTOKEN_NODE_PACKAGE), or this folder's.
const acctoken = require(process.env.ACCTOKEN_NODE_PACKAGE || '..');

const README = '3638376633333633623331316139613939313365623538386132656431333038';

// The rules written out: what a Node program would write with node:crypto.
function modelToken(identifier, phrase, domain) {
  const suffix = Buffer.from('@' + domain);
  let normalised = Buffer.from(identifier);
  if (normalised.length >= suffix.length && normalised.subarray(-suffix.length).equals(suffix)) {
    normalised = normalised.subarray(0, normalised.indexOf(0x40));
  }
  const lowered = Buffer.from(normalised.map((b) => (b >= 0x41 && b <= 0x5a ? b + 0x20 : b)));
  const joined = Buffer.concat([Buffer.from(phrase), lowered]).subarray(0, 1023);
  const hex = crypto.createHash('md5').update(joined).digest('hex');
  return Buffer.from(hex).toString('hex');
}

function text(pieces, domain) {
  const parts = pieces.map((piece) => {
    if (typeof piece === 'string') return Buffer.from(piece.replace('{home}', domain));
    if (Array.isArray(piece)) return Buffer.from(piece[0].repeat(piece[1]));
    if (piece.bytes) return Buffer.from(piece.bytes);
    return Buffer.from(piece.upper.replace('{home}', domain).toUpperCase());
  });
  return Buffer.concat(parts);
}

function edgeRecords() {
  const file = path.join(__dirname, '..', '..', 'tests', 'bindings', 'edge_records.json');
  return JSON.parse(fs.readFileSync(file, 'utf8')).records.map(([what, i, p]) => [
    what, text(i, acctoken.homeDomain), text(p, acctoken.homeDomain)]);
}

function randomRecords(count, seed) {
  let state = seed;
  const next = (n) => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state % n;
  };
  const records = [];
  for (let n = 0; n < count; n++) {
    let identifier = '';
    for (let i = next(40); i > 0; i--) identifier += 'abcXYZ@.é9'[next(10)];
    if (n % 2) identifier += '@' + acctoken.homeDomain;
    const phrase = Buffer.alloc([8, 30, 60, 130][next(4)]);
    for (let i = 0; i < phrase.length; i++) phrase[i] = 1 + next(255);
    records.push([identifier, n % 3 ? phrase : phrase.toString('latin1')]);
  }
  return records;
}

// Each engine in turn, forced whatever this CPU's default; one the CPU
// cannot run is skipped, unless ACCTOKEN_TEST_HAS_VECTOR says the build has
// it and the CPU's flags say it runs it.
const ENGINES = { avx512: 'AVX-512, 16 records to a compress', avx2: 'AVX2, 8 records to a compress',
  none: 'none, one record at a time' };
const NEEDS = { avx512: ['avx512f', 'avx512bw', 'avx512vl', 'avx512vbmi', 'avx512_vbmi2', 'bmi2'],
  avx2: ['avx2', 'bmi2'], none: [] };
const chosen = acctoken.engine();
const flags = new Set((fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^flags\s*:(.*)$/m) || ['', ''])[1]
  .trim().split(/\s+/));

function eachEngine(name, body) {
  for (const engine of Object.keys(ENGINES)) {
    test(`${name} (${engine})`, async (t) => {
      if (!acctoken._useEngine(engine)) {
        const runs = engine === 'none' ||
          (process.env.ACCTOKEN_TEST_HAS_VECTOR === '1' && NEEDS[engine].every((f) => flags.has(f)));
        assert.ok(!runs, `this CPU runs the ${engine} engine, but the addon would not take it`);
        t.skip(`this build or CPU has no ${engine} engine`);
        return;
      }
      try {
        assert.strictEqual(acctoken.engine(), ENGINES[engine]);
        await body();
      } finally {
        acctoken._useEngine(Object.keys(ENGINES).find((e) => ENGINES[e] === chosen));
      }
    });
  }
}

test("the README's token", (t) => {
  if (acctoken.homeDomain !== 'example.com') {
    t.skip("the README's token is that of example.com");
    return;
  }
  assert.strictEqual(acctoken.token('Alice@example.com', 'correct horse battery staple'), README);
  assert.strictEqual(acctoken.token(Buffer.from('Alice@example.com'),
    new Uint8Array(Buffer.from('correct horse battery staple'))), README);
});

test('what it says of itself', () => {
  assert.match(acctoken.version, /^\d+\.\d+\.\d+$/);
  assert.ok(Object.values(ENGINES).includes(acctoken.engine()));
  assert.strictEqual(typeof acctoken.homeDomain, 'string');
});

eachEngine('the edge records are the model\'s', async () => {
  const edges = edgeRecords();
  const expected = edges.map(([, i, p]) => modelToken(i, p, acctoken.homeDomain));
  const records = edges.map(([, i, p]) => [i, p]);
  assert.deepStrictEqual(acctoken.tokens(records), expected);
  assert.deepStrictEqual(await acctoken.tokensAsync(records), expected);
  edges.forEach(([what, i, p], n) => assert.strictEqual(acctoken.token(i, p), expected[n], what));
  // As strings where the bytes are UTF-8.
  for (const [what, i, p] of edges) {
    const [is, ps] = [i.toString('utf8'), p.toString('utf8')];
    if (Buffer.from(is).equals(i) && Buffer.from(ps).equals(p)) {
      assert.strictEqual(acctoken.token(is, ps), modelToken(i, p, acctoken.homeDomain), what);
    }
  }
});

eachEngine('tokens() in groups around the lanes\' widths', async () => {
  const all = randomRecords(10_000, 7);
  const expected = all.map(([i, p]) => modelToken(i, p, acctoken.homeDomain));
  for (const size of [1, 15, 16, 17, 97, 4095, 4096, 4097, 10_000]) {
    const records = all.slice(0, size);
    assert.deepStrictEqual(acctoken.tokens(records), expected.slice(0, size), `size ${size}`);
    assert.deepStrictEqual(await acctoken.tokensAsync(records), expected.slice(0, size));
  }
  assert.deepStrictEqual(acctoken.tokens([]), []);
  assert.deepStrictEqual(await acctoken.tokensAsync([]), []);
});

// Strings of ASCII alone take the fast way in, joined a run at a time;
// a Buffer breaks a run, and a string past ASCII sends its chunk the slow
// way: each mix of them, in chunks and across their ends.
eachEngine('ASCII strings, Buffers among them and a string past ASCII', async () => {
  const records = [];
  for (let n = 0; n < 5000; n++) {
    const identifier = `User${n}` + (n % 2 ? '@' + acctoken.homeDomain : '@Other.example');
    const phrase = 'Tr0ub4dor&3 correct horse'.slice(0, n % 26);
    records.push([n % 7 === 3 ? Buffer.from(identifier) : identifier,
      n % 11 === 5 ? new Uint8Array(Buffer.from(phrase)) : phrase]);
  }
  records[1500] = ['zoë', 'pässwörd \u{1f600}'];
  const expected = records.map(([i, p]) => modelToken(i, p, acctoken.homeDomain));
  for (const size of [1, 1023, 1024, 1025, 5000]) {
    assert.deepStrictEqual(acctoken.tokens(records.slice(0, size)), expected.slice(0, size), `size ${size}`);
    assert.deepStrictEqual(await acctoken.tokensAsync(records.slice(0, size)), expected.slice(0, size));
  }
});

const badRecords = [
  [['al\0ice', 'pw'], RangeError, 'record 2: the identifier holds a NUL byte'],
  [['alice', Buffer.from('pw\0')], RangeError, 'record 2: the phrase holds a NUL byte'],
  [['\0', '\0'], RangeError, 'record 2: the identifier holds a NUL byte'],
  [['al\udcffice', 'pw'], RangeError,
    'record 2: the identifier holds a lone surrogate, which has no UTF-8 form'],
  [['alice', 'pw\ud800'], RangeError,
    'record 2: the phrase holds a lone surrogate, which has no UTF-8 form'],
  [[7, 'pw'], TypeError, 'record 2: the identifier must be a string, a Buffer or a Uint8Array'],
  [['alice', null], TypeError, 'record 2: the phrase must be a string, a Buffer or a Uint8Array'],
  [['alice', new Uint16Array(2)], TypeError,
    'record 2: the phrase must be a string, a Buffer or a Uint8Array'],
  ['ab', TypeError, 'record 2 must be a pair [identifier, phrase]: an array of two, not a string'],
  [{ 0: 'a', 1: 'b', length: 2 }, TypeError,
    'record 2 must be a pair [identifier, phrase]: an array of two, not an object'],
  [['a', 'b', 'c'], TypeError,
    'record 2 must be a pair [identifier, phrase]: an array of two, not an array of another length'],
];

eachEngine('each refused record is named, with its field and no byte', async () => {
  for (const [bad, type, message] of badRecords) {
    const records = [['alice', 'pw'], ['bob', 'pw'], bad, ['carol', 'pw\0']];
    assert.throws(() => acctoken.tokens(records), (e) => e instanceof type && e.message === message);
    await assert.rejects(acctoken.tokensAsync(records),
      (e) => e instanceof type && e.message === message);
  }
  // The first bad record is the one named, even when a later one is found first.
  assert.throws(() => acctoken.tokens([['a', 'b'], ['a', 'pw\0'], ['a', 7]]),
    { name: 'RangeError', message: 'record 1: the phrase holds a NUL byte' });
  // At every place of a chunk, and past the first.
  for (const at of [0, 4095, 4096, 9999]) {
    const records = randomRecords(10_000, 3);
    records[at] = ['x', 'secret\0'];
    assert.throws(() => acctoken.tokens(records), { message: `record ${at}: the phrase holds a NUL byte` });
    await assert.rejects(acctoken.tokensAsync(records),
      { message: `record ${at}: the phrase holds a NUL byte` });
  }
});

test('token() refuses as tokens() does, naming the argument', () => {
  assert.throws(() => acctoken.token('al\0ice', 'pw'),
    { name: 'RangeError', message: 'the identifier holds a NUL byte' });
  assert.throws(() => acctoken.token('alice', '\ud800'),
    { name: 'RangeError', message: 'the phrase holds a lone surrogate, which has no UTF-8 form' });
  assert.throws(() => acctoken.token('alice', 3), { name: 'TypeError' });
  assert.throws(() => acctoken.token('alice'), { name: 'TypeError' });
  assert.throws(() => acctoken.tokens('not an array'), { name: 'TypeError' });
  // A real U+FFFD is text, not a lone surrogate.
  assert.strictEqual(acctoken.token('a', '\ufffd'), modelToken('a', '\ufffd', acctoken.homeDomain));
  assert.strictEqual(acctoken.token('a', '\ud83d\ude00'), modelToken('a', '\ud83d\ude00', acctoken.homeDomain));
});

test('the event loop keeps running while tokensAsync() works', async () => {
  const base = randomRecords(2_000, 11);
  const records = [];
  for (let n = 0; n < 1000; n++) records.push(...base);
  const expected = base.map(([i, p]) => modelToken(i, p, acctoken.homeDomain));
  const ticks = [];
  const timer = setInterval(() => ticks.push(performance.now()), 2);
  const began = performance.now();
  const made = await acctoken.tokensAsync(records);
  const ended = performance.now();
  clearInterval(timer);
  assert.strictEqual(made.length, 2_000_000);
  made.forEach((token, n) => {
    if (token !== expected[n % 2000]) assert.fail(`record ${n}`);
  });
  // The timer fired all along: no gap, at the start, between ticks or at
  // the end, of more than a quarter of the whole (or 250 ms, on a busy
  // machine, for a garbage collection of the two million strings). A call
  // that held the event loop would give one gap of all of it.
  const moments = [began, ...ticks, ended];
  const longest = Math.max(...moments.slice(1).map((m, n) => m - moments[n]));
  const whole = ended - began;
  assert.ok(ticks.length >= 10, `${ticks.length} ticks in ${whole.toFixed(0)} ms`);
  assert.ok(longest < Math.max(250, whole / 4),
    `the event loop stood still for ${longest.toFixed(0)} ms of ${whole.toFixed(0)}`);
});

test('verify() answers each case of a login', () => {
  const identifier = 'alice@' + acctoken.homeDomain;
  const phrase = 'correct horse battery staple';
  const right = acctoken.token(identifier, phrase);
  const changed = (at, to) => right.slice(0, at) + (to || (right[at] === '3' ? '4' : '3')) +
    right.slice(at + 1);
  const cases = [
    ['the right phrase', identifier, phrase, right, true],
    ['a wrong phrase', identifier, 'correct horse battery stapler', right, false],
    ['the first character differs', identifier, phrase, changed(0), false],
    ['a middle character differs', identifier, phrase, changed(31), false],
    ['the last character differs', identifier, phrase, changed(63), false],
    ['no stored token', identifier, phrase, null, false],
    ['no stored token, undefined', identifier, phrase, undefined, false],
    ['a lower-case letter: another token', identifier, phrase, changed(10, 'a'), false],
    ['upper-case hexadecimal', identifier, phrase, changed(10, 'A'), 'the token is not 64 characters 0-9 and a-f'],
    ['63 characters', identifier, phrase, right.slice(0, 63), 'the token is not 64 characters 0-9 and a-f'],
    ['65 characters', identifier, phrase, right + '0', 'the token is not 64 characters 0-9 and a-f'],
    ['an empty token', identifier, phrase, '', 'the token is not 64 characters 0-9 and a-f'],
    ['an empty Buffer', identifier, phrase, Buffer.alloc(0), 'the token is not 64 characters 0-9 and a-f'],
    ['a NUL byte in the identifier', 'al\0ice', phrase, right, 'the identifier holds a NUL byte'],
    ['a NUL byte in the phrase', identifier, 'pw\0', right, 'the phrase holds a NUL byte'],
    ['the home identifier in other letter case', 'ALICE@' + acctoken.homeDomain, phrase, right, true],
    ['the plain name of a home identifier', 'alice', phrase, Buffer.from(right), true],
  ];
  for (const [what, i, p, token, answer] of cases) {
    if (typeof answer === 'string') {
      assert.throws(() => acctoken.verify(i, p, token), { name: 'RangeError', message: answer }, what);
    } else {
      assert.strictEqual(acctoken.verify(i, p, token), answer, what);
    }
  }
  assert.throws(() => acctoken.verify(identifier, phrase, 7),
    { name: 'TypeError', message: 'the token must be a string, a Buffer or a Uint8Array' });
  assert.throws(() => acctoken.verify(identifier, phrase), { name: 'TypeError' });
});
