// SPDX-License-Identifier: MIT
// The JavaScript module in Node: the tool's bytes both ways on the corpus, through the one-shot
// calls and through streams fed in chunks of many sizes, and the faults a page must tell apart.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const { webBuild, corpusWithToolOutput, runTool } = require('./support');

const vintu = require(path.join(webBuild, 'vintu.js'));
const corpus = corpusWithToolOutput();

const equalBytes = (actual, expected, what) => {
  assert.ok(actual instanceof Uint8Array, `${what}: not a Uint8Array`);
  assert.equal(actual.length, expected.length, `${what}: length`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
};
const concat = (parts) => new Uint8Array(Buffer.concat(parts));

// Feeds bytes to a stream in pieces of `chunk` bytes and joins what comes out.
function feed(stream, bytes, chunk) {
  const out = [];
  try {
    for (let at = 0; ; at += chunk) {
      const piece = bytes.subarray(at, Math.min(at + chunk, bytes.length));
      const last = at + chunk >= bytes.length;
      out.push(...stream.push(piece, last));
      if (last) break;
    }
    return concat(out);
  } finally {
    stream.free();
  }
}

test('the corpus packs and unpacks to the tool\'s bytes', async () => {
  const codec = await vintu.load();
  for (const file of corpus) {
    equalBytes(codec.pack(file.bytes), file.packed, `pack ${file.name}`);
    equalBytes(codec.unpack(file.packed), file.bytes, `unpack ${file.name}`);
    const stream = file.packed.subarray(4);
    equalBytes(codec.compress(file.bytes), stream, `compress ${file.name}`);
    equalBytes(codec.decompress(stream, file.bytes.length), file.bytes, `decompress ${file.name}`);
  }
  // The module-level calls load the codec themselves.
  equalBytes(await vintu.pack(corpus[0].bytes), corpus[0].packed, 'vintu.pack');
  equalBytes(await vintu.unpack(corpus[0].packed), corpus[0].bytes, 'vintu.unpack');
});

test('small inputs give the tool\'s bytes', async () => {
  const codec = await vintu.load();
  const cases = [[], [0], [0x61, 0x62, 0x63], new Array(5000).fill(0x20), [...Array(256).keys()]];
  for (const values of cases) {
    const bytes = new Uint8Array(values);
    const packed = runTool('e', bytes);
    equalBytes(codec.pack(bytes), packed, `pack of ${bytes.length} bytes`);
    equalBytes(codec.unpack(packed), bytes, `unpack of ${bytes.length} bytes`);
  }
  // A header of zero restores to nothing, whatever follows it, as with the tool. A negative one
  // is not a compressed file (the tool restores nothing from it; the library refuses it).
  const stream = corpus[0].packed.subarray(4, 40);
  const zero = new Uint8Array([0, 0, 0, 0, ...stream]);
  const restored = codec.unpack(zero);
  equalBytes(restored, runTool('d', zero), 'header 0');
  assert.equal(restored.length, 0);
  for (const header of [[0xfb, 0xff, 0xff, 0xff], [0, 0, 0, 0x80]]) {
    const packed = new Uint8Array([...header, ...stream]);
    assert.equal(runTool('d', packed).length, 0);
    assert.throws(() => codec.unpack(packed), { code: 'VINTU_ERROR_BAD_HEADER' }, `${header}`);
    assert.throws(() => feed(codec.createDecompressor(), packed, 7),
                  { code: 'VINTU_ERROR_BAD_HEADER' }, `${header} streamed`);
  }
});

test('streams fed in any chunk size give the tool\'s bytes both ways', async () => {
  const codec = await vintu.load();
  for (const file of corpus) {
    for (const chunk of [1, 3, 4096, 65537, 1 << 20]) {
      if (chunk < 64 && file.bytes.length > 200000) continue;  // one-byte pushes take long
      const packer = codec.createCompressor({ declaredSize: file.bytes.length });
      equalBytes(feed(packer, file.bytes, chunk), file.packed, `${file.name} packed by ${chunk}`);
      const unpacker = codec.createDecompressor();
      equalBytes(feed(unpacker, file.packed, chunk), file.bytes,
                 `${file.name} unpacked by ${chunk}`);
    }
    const raw = codec.createCompressor({ pack: false });
    equalBytes(feed(raw, file.bytes, 8191), file.packed.subarray(4), `${file.name} raw stream`);
    const rawBack = codec.createDecompressor({ raw: true, size: file.bytes.length });
    equalBytes(feed(rawBack, file.packed.subarray(4), 8191), file.bytes, `${file.name} raw back`);
  }
});

test('a restoring stream stops at the end of the code stream and counts what follows', async () => {
  const codec = await vintu.load();
  const file = corpus[0];
  const extra = new Uint8Array([1, 2, 3, 4, 5, 6, 7]);
  const stream = codec.createDecompressor();
  const out = concat([...stream.push(file.packed, false), ...stream.push(extra, true)]);
  equalBytes(out, file.bytes, 'restored bytes');
  assert.ok(stream.finished);
  assert.equal(stream.trailingBytes, extra.length);
  assert.equal(stream.size(), file.bytes.length);
  stream.free();
});

test('a cut file is an error, never a shorter file', async () => {
  const codec = await vintu.load();
  const file = corpus.find((entry) => entry.name === 'alice29.txt') || corpus[0];
  for (const keep of [4, 5, 100, file.packed.length >> 1, file.packed.length - 1]) {
    const cut = file.packed.subarray(0, keep);
    assert.throws(() => codec.unpack(cut), { name: 'VintuError', code: 'VINTU_ERROR_TRUNCATED' },
                  `unpack of the first ${keep} bytes`);
    const stream = codec.createDecompressor();
    assert.throws(() => feed(stream, cut, 4096), (error) => {
      assert.equal(error.code, 'VINTU_ERROR_TRUNCATED');
      assert.equal(error.size, file.bytes.length);
      assert.ok(error.restoredBytes < file.bytes.length, 'restored bytes fill the size');
      return true;
    }, `stream of the first ${keep} bytes`);
    assert.throws(() => codec.decompress(cut.subarray(4), file.bytes.length),
                  { code: 'VINTU_ERROR_TRUNCATED' });
  }
  // A header that promises far more than its few bytes can say, without reserving it.
  const forged = new Uint8Array([0xff, 0xff, 0xff, 0x7f, 0x12, 0x34]);
  assert.throws(() => codec.unpack(forged), { code: 'VINTU_ERROR_TRUNCATED' });
  for (const length of [0, 1, 3]) {
    assert.throws(() => codec.unpack(file.packed.subarray(0, length)),
                  { code: 'VINTU_ERROR_SHORT_HEADER' }, `${length} bytes`);
    const stream = codec.createDecompressor();
    assert.throws(() => feed(stream, file.packed.subarray(0, length), 1),
                  { code: 'VINTU_ERROR_SHORT_HEADER' });
  }
});

test('bytes are Uint8Array: strings and other values are refused', async () => {
  const codec = await vintu.load();
  const bytes = corpus[0].bytes.subarray(0, 1000);
  // Things that look like a Uint8Array to a weaker test, and other views.
  const fakeTag = { length: 3, 0: 1, 1: 2, 2: 3, [Symbol.toStringTag]: 'Uint8Array' };
  class Pretender {
    get [Symbol.toStringTag]() { return 'Uint8Array'; }
  }
  const impostors = [
    ['a string', 'hello'],
    ['an array', [1, 2, 3]],
    ['an object tagged Uint8Array', fakeTag],
    ['a class tagged Uint8Array', new Pretender()],
    ['an object on Uint8Array\'s prototype', Object.create(Uint8Array.prototype)],
    ['a proxy of a Uint8Array', new Proxy(new Uint8Array(4), {})],
    ['a Uint16Array', new Uint16Array(4)],
    ['a Uint8ClampedArray', new Uint8ClampedArray(4)],
    ['a DataView', new DataView(new ArrayBuffer(4))],
    ['an ArrayBuffer', new ArrayBuffer(4)],
  ];
  const calls = [
    ['pack', (x) => codec.pack(x)],
    ['unpack', (x) => codec.unpack(x)],
    ['compress', (x) => codec.compress(x)],
    ['decompress', (x) => codec.decompress(x, 3)],
    ['readSizeHeader', (x) => vintu.readSizeHeader(x)],
    ['classify', (x) => codec.classify('a.v', 8, x)],
    ['a stream\'s push', (x) => {
      const stream = codec.createDecompressor();
      try { return stream.push(x, true); } finally { stream.free(); }
    }],
    ['a level-9 stream\'s push', (x) => codec.createCompressor({ level: 9, pack: false }).push(x)],
  ];
  for (const [what, value] of impostors) {
    for (const [name, call] of calls) {
      assert.throws(() => call(value), TypeError, `${name} of ${what}`);
    }
  }
  assert.throws(() => codec.pack('hello'), { name: 'TypeError', message: /string would be taken/ });
  // Real Uint8Arrays pass: a Buffer, a subclass, and one made in another realm.
  const expected = codec.pack(bytes);
  class Bytes extends Uint8Array {}
  const foreign = vm.runInNewContext('new Uint8Array(length)', { length: bytes.length });
  foreign.set(bytes);
  assert.ok(!(foreign instanceof Uint8Array), 'the vm\'s array is of another realm');
  for (const [what, value] of [['a Buffer', Buffer.from(bytes)], ['a subclass', Bytes.from(bytes)],
                               ['another realm\'s array', foreign]]) {
    const packed = codec.pack(value);
    // What comes back is a plain Uint8Array.
    assert.equal(Object.getPrototypeOf(packed), Uint8Array.prototype, what);
    equalBytes(packed, expected, what);
  }
  assert.throws(() => codec.createCompressor({ declaredSize: 2 ** 31 }),
                { code: 'VINTU_ERROR_INPUT_TOO_LARGE' });
});

test('levels: 6 is the tool\'s stream, every level restores, others are refused', async () => {
  const codec = await vintu.load();
  const alice = corpus.find((entry) => entry.name === 'alice29.txt') || corpus[0];
  // Level 6, given or not, through every compressing call.
  for (const options of [undefined, {}, { level: 6 }]) {
    equalBytes(codec.pack(alice.bytes, options), alice.packed, `pack ${JSON.stringify(options)}`);
    equalBytes(codec.compress(alice.bytes, options), alice.packed.subarray(4), 'compress');
    equalBytes(await vintu.pack(alice.bytes, options), alice.packed, 'vintu.pack');
    equalBytes(feed(codec.createCompressor({ declaredSize: alice.bytes.length, ...options }),
                    alice.bytes, 65536), alice.packed, 'stream');
  }
  // Every level: the tool restores what pack writes, the module what every call writes, and a
  // stream fed in chunks writes what the one-shot call does at its level.
  for (let level = vintu.MinLevel; level <= vintu.MaxLevel; ++level) {
    for (const file of corpus) {
      const packed = codec.pack(file.bytes, { level });
      equalBytes(codec.unpack(packed), file.bytes, `${file.name} at level ${level}`);
      const stream = codec.compress(file.bytes, { level });
      equalBytes(codec.decompress(stream, file.bytes.length), file.bytes,
                 `${file.name}'s stream at level ${level}`);
      equalBytes(feed(codec.createCompressor({ declaredSize: file.bytes.length, level }),
                      file.bytes, 100000), packed, `${file.name} streamed at level ${level}`);
      equalBytes(feed(codec.createCompressor({ pack: false, level }), file.bytes, 4096), stream,
                 `${file.name} raw-streamed at level ${level}`);
    }
    equalBytes(runTool('d', codec.pack(alice.bytes, { level })), alice.bytes,
               `the tool restores level ${level}`);
  }
  for (const level of [0, 10, -1, 5.5, NaN, Infinity, '6', null, 6n]) {
    const what = `level ${String(level)}`;
    assert.throws(() => codec.pack(alice.bytes, { level }), RangeError, `pack at ${what}`);
    assert.throws(() => codec.compress(alice.bytes, { level }), RangeError, `compress at ${what}`);
    assert.throws(() => codec.createCompressor({ declaredSize: 1, level }), RangeError, what);
    await assert.rejects(vintu.pack(alice.bytes, { level }), RangeError, `vintu.pack at ${what}`);
  }
  // A stream at another level keeps to its declared size as the level-6 one does.
  for (const level of [1, 9]) {
    for (const length of [9, 11]) {
      const stream = codec.createCompressor({ declaredSize: 10, level });
      assert.throws(() => feed(stream, new Uint8Array(length), 4),
                    { code: 'VINTU_ERROR_SIZE_MISMATCH' }, `${length} bytes at level ${level}`);
    }
  }
});

test('the level reaches the C interface in its parameters', async () => {
  const codec = await vintu.load();
  const wasm = codec.wasm;
  const input = corpus[0].bytes.subarray(0, 5000);
  // What each call hands vintu_pack2, vintu_compress2 and vintu_cstream_create2 (beside the
  // framing: a whole file or a raw stream): struct_size, level, workers.
  const WholeFile = 0x7646;
  const RawStream = 0x7652;
  const calls = [
    ['_vintu_pack2', 5, null, (options) => codec.pack(input, options)],
    ['_vintu_compress2', 5, null, (options) => codec.compress(input, options)],
    ['_vintu_cstream_create2', 2, WholeFile,
     (options) => feed(codec.createCompressor({ declaredSize: input.length, ...options }), input, 999)],
    ['_vintu_cstream_create2', 2, RawStream,
     (options) => feed(codec.createCompressor({ pack: false, ...options }), input, 999)],
  ];
  for (const [name, paramsAt, framing, run] of calls) {
    const original = wasm[name];
    const seen = [];
    wasm[name] = (...args) => {
      const params = [...new Uint32Array(wasm.HEAPU8.buffer, args[paramsAt], 3)];
      seen.push(framing === null ? params : [args[0], ...params]);
      return original(...args);
    };
    try {
      for (const level of [1, 6, 9]) run({ level });
      run({});
    } finally {
      wasm[name] = original;
    }
    // The last is the call without a level.
    const expected = [[12, 1, 0], [12, 6, 0], [12, 9, 0], [12, 6, 0]];
    if (framing !== null) expected.forEach((entry) => entry.unshift(framing));
    assert.deepEqual(seen, expected, `${name}, framing ${framing}`);
  }
  // The C interface in this build refuses what the module never sends: a level outside 0 and
  // 1 to 9, a struct_size other than its own; level 0 is its default.
  const call = (words) => {
    const src = wasm._malloc(input.length);
    const capacity = wasm._vintu_pack_bound(input.length);
    const dst = wasm._malloc(capacity);
    const block = wasm._malloc(16);
    try {
      wasm.HEAPU8.set(input, src);
      new Uint32Array(wasm.HEAPU8.buffer, block, 3).set(words);
      const result = wasm._vintu_pack2(src, input.length, dst, capacity, block + 12, block);
      return [result, wasm.HEAPU8.slice(dst, dst + new Uint32Array(wasm.HEAPU8.buffer)[(block + 12) >> 2])];
    } finally {
      for (const pointer of [src, dst, block]) wasm._free(pointer);
    }
  };
  const InvalidArgument = 6;
  for (const words of [[12, 10, 0], [12, -1 >>> 0, 0], [16, 6, 0], [8, 6, 0]]) {
    assert.equal(call(words)[0], InvalidArgument, `parameters ${words}`);
  }
  const [result, bytes] = call([12, 0, 0]);
  assert.equal(result, 0);
  equalBytes(bytes, codec.pack(input), 'level 0');
});

test('a stream given other than its declared size fails', async () => {
  const codec = await vintu.load();
  const stream = codec.createCompressor({ declaredSize: 10 });
  assert.throws(() => feed(stream, new Uint8Array(11), 4), { code: 'VINTU_ERROR_SIZE_MISMATCH' });
});

// Every result vintu.h declares, read from its text, so that one added there is checked here
// without a list to keep beside it.
function headerResults() {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'codec', 'include', 'vintu',
                                         'vintu.h'), 'utf8');
  const body = /typedef enum vintu_result \{([\s\S]*?)\} vintu_result;/.exec(text)[1]
                   .replace(/\/\*[\s\S]*?\*\//g, '');
  return [...body.matchAll(/(\w+)\s*=\s*(\d+)/g)].map((m) => [m[1], Number(m[2])]);
}

test('every result is a VintuError with the name vintu.h gives it', async () => {
  const codec = await vintu.load();
  const results = headerResults();
  assert.ok(results.length >= 11, `${results.length} results read from vintu.h`);
  assert.deepEqual(codec.symbols, results.map(([symbol]) => symbol));
  for (const [symbol, number] of results) {
    if (symbol === 'VINTU_OK') continue;
    for (const given of [number, symbol]) {
      assert.throws(() => codec.fail(given, 'cannot test'), (error) => {
        assert.ok(error instanceof vintu.VintuError, symbol);
        assert.equal(error.code, symbol);
        assert.equal(error.result, number);
        assert.match(error.message, /^vintu: cannot test: \S/);
        assert.doesNotMatch(error.message, /unknown result/, symbol);
        return true;
      });
    }
  }
  assert.throws(() => codec.fail('VINTU_ERROR_NONE_SUCH', 'cannot test'), /no result is named/);
});

test('files to restore are told apart by name and size header', async () => {
  const codec = await vintu.load();
  const packed = corpus[0].packed;
  const text = corpus.find((entry) => entry.name.endsWith('.txt')) || corpus[0];
  const header = (value, length) => {
    const bytes = new Uint8Array(length);
    new DataView(bytes.buffer).setInt32(0, value, true);
    return bytes;
  };
  const cases = [
    ['tool output named .v', 'a.txt.v', packed, true],
    ['upper-case .V', 'A.V', packed, true],
    ['tool output not named .v', 'a.bin', packed, false],
    ['empty input compressed', 'empty.v', runTool('e', new Uint8Array(0)), true],
    ['text named .v', 'notes.v', text.bytes, false],
    ['three bytes named .v', 'x.v', new Uint8Array(3), false],
    ['negative header', 'neg.v', header(-5, 40), false],
    ['stream too long for its header', 'long.v', header(1, 5000), false],
    ['header too large for its stream', 'big.v', header(1 << 30, 100), false],
  ];
  for (const [what, name, bytes, restore] of cases) {
    const verdict = codec.classify(name, bytes.length, bytes.subarray(0, 4));
    assert.equal(verdict.restore, restore, `${what}: ${verdict.reason}`);
    assert.ok(verdict.reason.length > 0);
  }
});

test('results are named as the tool\'s docs name them', () => {
  const cases = [
    ['notes.txt', 'compress', 'notes.txt.v'],
    ['notes.txt.v', 'restore', 'notes.txt'],
    ['ARCHIVE.V', 'restore', 'ARCHIVE'],
    ['data.bin', 'restore', 'data.bin.out'],
    ['.v', 'restore', '.v.out'],
    ['a.v', 'compress', 'a.v.v'],
  ];
  for (const [name, mode, expected] of cases) {
    assert.equal(vintu.outputName(name, mode), expected, `${mode} ${name}`);
  }
});
