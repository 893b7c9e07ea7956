// SPDX-License-Identifier: MIT
// The JavaScript module in Node: the tool's bytes both ways on the corpus, through the one-shot
// calls and through streams fed in chunks of many sizes, and the faults a page must tell apart.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('path');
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
  // A header of zero or less restores to nothing, whatever follows it, as with the tool.
  const stream = corpus[0].packed.subarray(4, 40);
  for (const header of [[0, 0, 0, 0], [0xfb, 0xff, 0xff, 0xff], [0, 0, 0, 0x80]]) {
    const packed = new Uint8Array([...header, ...stream]);
    const restored = codec.unpack(packed);
    equalBytes(restored, runTool('d', packed), `header ${header}`);
    assert.equal(restored.length, 0);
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
  for (const call of [(x) => codec.pack(x), (x) => codec.unpack(x), (x) => codec.compress(x)]) {
    assert.throws(() => call('hello'), { name: 'TypeError', message: /string would be taken/ });
    assert.throws(() => call([1, 2, 3]), TypeError);
    assert.throws(() => call(new Uint16Array(4)), TypeError);
  }
  // A Buffer is a Uint8Array; what comes back is a plain Uint8Array.
  const packed = codec.pack(Buffer.from(corpus[0].bytes));
  assert.equal(Object.getPrototypeOf(packed), Uint8Array.prototype);
  assert.throws(() => codec.createCompressor({ declaredSize: 2 ** 31 }),
                { code: 'VINTU_ERROR_INPUT_TOO_LARGE' });
});

test('a stream given other than its declared size fails', async () => {
  const codec = await vintu.load();
  const stream = codec.createCompressor({ declaredSize: 10 });
  assert.throws(() => feed(stream, new Uint8Array(11), 4), { code: 'VINTU_ERROR_SIZE_MISMATCH' });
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
