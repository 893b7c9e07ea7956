// SPDX-License-Identifier: MIT
// The JavaScript face of the codec: whole files (pack, unpack), raw code streams (compress,
// decompress) and resumable streams fed in chunks, over the C interface in vintu.h.
//
// Bytes are Uint8Array in and out, never strings: a string would be taken as text and its
// bytes changed. Each call copies its input into the module's memory, runs the C call there and
// copies the result out, so what it returns is the caller's own and the module keeps nothing.
// The module's memory grows when a call needs it, which replaces the views over it; every read
// and write therefore goes through heap(), never through a view kept from before a call.
//
// Compressing takes a level: 1 (fast) to 9 (smallest), 6 by default, the exact stream that
// `vintu e` writes. Every level restores with the same calls.
//
// This text is placed by tools/assemble.js after emscripten's loader (createVintuWasm) and the
// WebAssembly as base64 (VINTU_WASM_BASE64), inside one function scope.
var vintu = (function () {
  'use strict';

  const SizeHeaderBytes = 4;
  const MaxInputBytes = 2147483647;
  // VINTU_OK; every other result goes by its vintu.h name, whose number the codec reads from the
  // C interface's table when it loads (Codec.results).
  const Ok = 0;
  const MinLevel = 1;
  const DefaultLevel = 6;
  const MaxLevel = 9;
  // vintu_params in wasm32: struct_size (size_t, 4 bytes), level, workers; checked at load.
  const ParamsBytes = 12;
  // vintu_framing: what a compressing stream writes.
  const WholeFile = 0x7646;
  const RawStream = 0x7652;
  // Every symbol code takes at least one bit, and a match of at most 60 bytes takes a symbol and
  // an offset code of at least nine bits, so no bit of a code stream restores more than six
  // bytes. A header that promises more than that is a cut stream, whatever the stream holds; so
  // unpack never reserves gigabytes for a forged header on a few bytes.
  const MostBytesPerStreamByte = 48;
  const LongestMatch = 60;
  // Output is taken from a stream in pieces of this size.
  const StreamOutputBytes = 1 << 18;

  class VintuError extends Error {
    // result: the C result code; code: its name, as in vintu.h (details.code, which the codec
    // gives from the C interface's table).
    constructor(result, message, details) {
      super(message);
      this.name = 'VintuError';
      this.result = result;
      this.code = `VINTU_RESULT_${result}`;
      Object.assign(this, details);
    }
  }

  // The kind of typed array a value is, read from the engine's own record of it: undefined for
  // anything that is not one, whatever its prototype or Symbol.toStringTag claim. Arrays made in
  // another realm (a frame, a vm context) and Node's Buffer are real Uint8Arrays by this test.
  const typedArrayKind = Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), Symbol.toStringTag).get;

  function requireBytes(value, what) {
    if (ArrayBuffer.isView(value) && typedArrayKind.call(value) === 'Uint8Array') return value;
    const hint =
      typeof value === 'string' ? ' (a string would be taken as text and change the bytes)' : '';
    throw new TypeError(`vintu: ${what} must be a Uint8Array${hint}`);
  }

  // A compressing call's level: 6 when none is given, else an integer from 1 to 9.
  function requireLevel(level) {
    if (level === undefined) return DefaultLevel;
    if (!Number.isInteger(level) || level < MinLevel || level > MaxLevel) {
      throw new RangeError(`vintu: the level must be an integer from ${MinLevel} to ${MaxLevel},` +
                           ` not ${String(level)}`);
    }
    return level;
  }

  function requireSize(size) {
    if (!Number.isInteger(size) || size > MaxInputBytes || size < -MaxInputBytes - 1) {
      throw new RangeError('vintu: the size must be a 32-bit signed integer');
    }
  }

  function decodeBase64(text) {
    if (typeof Buffer === 'function') {
      const bytes = Buffer.from(text, 'base64');
      return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);
    }
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The size header's length: a signed 32-bit little-endian number. null for fewer than 4 bytes.
  function readSizeHeader(bytes) {
    requireBytes(bytes, 'the file');
    if (bytes.length < SizeHeaderBytes) return null;
    return new DataView(bytes.buffer, bytes.byteOffset, SizeHeaderBytes).getInt32(0, true);
  }

  // The name a result is saved under: name.v when compressed; when restored, the name without
  // its .v, or name.out when it has none.
  function outputName(name, mode) {
    if (mode === 'compress') return `${name}.v`;
    const stem = /\.v$/i.test(name) ? name.slice(0, -2) : '';
    return stem && !/[\\/]$/.test(stem) ? stem : `${name}.out`;
  }

  const count = (n) => n.toLocaleString('en-US');

  function mostRestorable(streamBytes) {
    return streamBytes * MostBytesPerStreamByte + LongestMatch;
  }

  class Codec {
    constructor(wasm) {
      this.wasm = wasm;
      this.version = this.cString(wasm._vintu_version_string());
      // The results, numbered from VINTU_OK up to the first number without a name.
      this.symbols = [];
      this.results = {};
      for (let result = Ok, symbol; (symbol = wasm._vintu_result_symbol(result)) !== 0; ++result) {
        this.symbols.push(this.cString(symbol));
        this.results[this.symbols[result]] = result;
      }
      const layout = this.heap().slice(wasm._vintu_web_layout(), wasm._vintu_web_layout() + 12);
      // The buffer structs and the parameters are written here by hand, as three 32-bit words
      // each: pointer, size, pos; struct_size, level, workers.
      if (layout.join() !== '12,0,4,8,12,0,4,8,12,0,4,8') {
        throw new Error(`vintu: unexpected struct layout ${layout.join()} in the WebAssembly`);
      }
    }

    heap() {
      return this.wasm.HEAPU8;
    }

    words() {
      return new Uint32Array(this.wasm.HEAPU8.buffer);
    }

    cString(pointer) {
      const heap = this.heap();
      let end = pointer;
      while (heap[end] !== 0) ++end;
      return String.fromCharCode.apply(null, heap.subarray(pointer, end));
    }

    errorName(result) {
      return this.cString(this.wasm._vintu_error_name(result));
    }

    // Throws the VintuError of a result, given as its number or its name in vintu.h.
    fail(result, what, details) {
      const number = typeof result === 'string' ? this.results[result] : result;
      if (number === undefined) throw new Error(`vintu: no result is named ${result}`);
      const code = this.symbols[number];
      throw new VintuError(number, `vintu: ${what}: ${this.errorName(number)}`,
                           code === undefined ? details : { code, ...details });
    }

    allocate(size) {
      const pointer = this.wasm._malloc(Math.max(size, 1));
      if (pointer === 0) this.fail('VINTU_ERROR_MEMORY', `cannot obtain ${size} bytes`);
      return pointer;
    }

    // Runs body(pointers) with blocks of the given sizes, the first filled with `bytes`, and
    // releases them whatever happens.
    withBlocks(bytes, sizes, body) {
      const pointers = [];
      try {
        for (const size of sizes) pointers.push(this.allocate(size));
        this.heap().set(bytes, pointers[0]);
        return body(pointers);
      } finally {
        for (const pointer of pointers) this.wasm._free(pointer);
      }
    }

    // A vintu_params at `pointer`.
    writeParams(pointer, level) {
      const words = this.words();
      words[pointer >> 2] = ParamsBytes;
      words[(pointer >> 2) + 1] = level;
      words[(pointer >> 2) + 2] = 0;  // no workers: the WebAssembly has no threads
    }

    // vintu_pack2 (pack true) or vintu_compress2 of `input` at `level`.
    compressAt(input, level, pack) {
      const what = pack ? 'cannot pack' : 'cannot compress';
      const length = input.length;
      if (length > MaxInputBytes) this.fail('VINTU_ERROR_INPUT_TOO_LARGE', what);
      const wasm = this.wasm;
      const capacity = pack ? wasm._vintu_pack_bound(length) : wasm._vintu_compress_bound(length);
      const call = pack ? wasm._vintu_pack2 : wasm._vintu_compress2;
      const sizes = [length, capacity, 4, ParamsBytes];
      return this.withBlocks(input, sizes, ([src, dst, sizeOut, params]) => {
        this.writeParams(params, level);
        const result = call(src, length, dst, capacity, sizeOut, params);
        if (result !== Ok) this.fail(result, what);
        const size = this.words()[sizeOut >> 2];
        return this.heap().slice(dst, dst + size);
      });
    }

    // A whole compressed file: the size header, then the code stream (what `vintu e` writes at
    // level 6). options.level: 1 to 9, 6 when not given.
    pack(input, { level } = {}) {
      requireBytes(input, 'the input');
      return this.compressAt(input, requireLevel(level), true);
    }

    // The code stream alone, without the size header. options.level as for pack.
    compress(input, { level } = {}) {
      requireBytes(input, 'the input');
      return this.compressAt(input, requireLevel(level), false);
    }

    // Restores a whole compressed file. Throws VintuError: VINTU_ERROR_SHORT_HEADER for fewer
    // than 4 bytes, VINTU_ERROR_BAD_HEADER for a negative size header, VINTU_ERROR_TRUNCATED
    // when the stream ends before the header's length.
    unpack(packed) {
      requireBytes(packed, 'the compressed file');
      const size = readSizeHeader(packed);
      if (size === null) this.fail('VINTU_ERROR_SHORT_HEADER', 'cannot unpack');
      const capacity = Math.max(size, 0);
      if (capacity > mostRestorable(packed.length - SizeHeaderBytes)) {
        this.fail('VINTU_ERROR_TRUNCATED', 'cannot unpack', { size });
      }
      return this.withBlocks(packed, [packed.length, capacity, 4], ([src, dst, sizeOut]) => {
        const result = this.wasm._vintu_unpack(src, packed.length, dst, capacity, sizeOut, 0);
        if (result !== Ok) this.fail(result, 'cannot unpack', { size });
        return this.heap().slice(dst, dst + this.words()[sizeOut >> 2]);
      });
    }

    // Restores `size` bytes from a code stream (nothing for a size of 0 or less).
    decompress(stream, size) {
      requireBytes(stream, 'the code stream');
      requireSize(size);
      const capacity = Math.max(size, 0);
      if (capacity > mostRestorable(stream.length)) {
        this.fail('VINTU_ERROR_TRUNCATED', 'cannot decompress');
      }
      return this.withBlocks(stream, [stream.length, capacity], ([src, dst]) => {
        const result = this.wasm._vintu_decompress(src, stream.length, dst, capacity, size, 0);
        if (result !== Ok) this.fail(result, 'cannot decompress');
        return this.heap().slice(dst, dst + capacity);
      });
    }

    // Whether a file is one to restore rather than to compress, as the tool's convention names
    // them: its name ends in .v and its size header fits its length (a code stream can neither
    // be longer than the bound for the length it restores to, nor restore more than its bits
    // can say). head: at least its first 4 bytes. Returns {restore, reason}, the reason in words
    // that follow "Compressed, because" or "Restored, because".
    classify(name, fileSize, head) {
      requireBytes(head, 'the start of the file');
      if (!/\.v$/i.test(name)) return { restore: false, reason: 'its name does not end in .v' };
      const size = fileSize >= SizeHeaderBytes ? readSizeHeader(head) : null;
      if (size === null) {
        return {
          restore: false,
          reason: 'its name ends in .v, but it is too short to be a compressed file',
        };
      }
      const stream = fileSize - SizeHeaderBytes;
      if (size < 0 || stream > this.wasm._vintu_compress_bound(size) ||
          size > mostRestorable(stream)) {
        return {
          restore: false,
          reason: `its name ends in .v, but it is not a compressed file: its first 4 bytes ` +
                  `give its length as ${count(size)} bytes, which does not fit a file of ` +
                  `${count(fileSize)} bytes`,
        };
      }
      return { restore: true, reason: 'its name ends in .v' };
    }

    // A stream that compresses input given in chunks. pack: write the size header first, for
    // an input of exactly declaredSize bytes (else the stream fails, VINTU_ERROR_SIZE_MISMATCH);
    // otherwise a raw code stream. Any chunking gives the bytes of pack and compress at the
    // same level (options.level as for pack).
    createCompressor({ pack = true, declaredSize = 0, level } = {}) {
      const chosen = requireLevel(level);
      if (pack && (!Number.isInteger(declaredSize) || declaredSize < 0 ||
                   declaredSize > MaxInputBytes)) {
        this.fail('VINTU_ERROR_INPUT_TOO_LARGE', `cannot compress ${declaredSize} bytes`);
      }
      const params = this.allocate(ParamsBytes);
      let context;
      try {
        this.writeParams(params, chosen);
        context = this.wasm._vintu_cstream_create2(pack ? WholeFile : RawStream,
                                                   pack ? declaredSize : 0, params, 0);
      } finally {
        this.wasm._free(params);
      }
      // The framing and the parameters are known good, so only memory can be short.
      if (context === 0) this.fail('VINTU_ERROR_MEMORY', 'cannot start a stream');
      const stream = new Stream(this, context, 'compress');
      stream.level = chosen;
      return stream;
    }

    // A stream that restores a whole file (raw: false, the size header first) or a code stream
    // of `size` bytes (raw: true), given in chunks.
    createDecompressor({ raw = false, size = 0 } = {}) {
      requireSize(size);
      const context = this.wasm._vintu_dstream_create(raw ? 1 : 0, size, 0);
      if (context === 0) this.fail('VINTU_ERROR_MEMORY', 'cannot start a stream');
      return new Stream(this, context, 'decompress');
    }
  }

  // One C stream context and the blocks it is fed through: the two buffer structs, the finished
  // flag, the input block (grown to the largest chunk) and the output block.
  class Stream {
    constructor(codec, context, direction) {
      this.codec = codec;
      this.context = context;
      this.direction = direction;
      this.level = undefined;  // a compressing stream's level, set by createCompressor
      this.inputBlock = 0;
      this.inputCapacity = 0;
      this.finished = false;
      this.failed = false;
      this.totalIn = 0;
      this.totalOut = 0;
      // Input given after the end of a finished code stream; it is not part of it.
      this.trailingBytes = 0;
      try {
        this.control = codec.allocate(32);
        this.outputBlock = codec.allocate(StreamOutputBytes);
      } catch (error) {
        this.free();
        throw error;
      }
    }

    // Feeds a chunk (last: no more input follows) and returns the output it gave, a list of
    // Uint8Array. After the end of a code stream, further input is counted in trailingBytes.
    push(chunk, last = false) {
      requireBytes(chunk, 'the chunk');
      if (this.context === 0) throw new Error('vintu: the stream has been freed');
      if (this.failed) throw new Error('vintu: the stream has failed');
      if (this.finished) {
        this.trailingBytes += chunk.length;
        return [];
      }
      const codec = this.codec;
      const wasm = codec.wasm;
      if (chunk.length > this.inputCapacity) {
        if (this.inputBlock !== 0) wasm._free(this.inputBlock);
        this.inputBlock = 0;
        this.inputCapacity = 0;
        this.inputBlock = codec.allocate(chunk.length);
        this.inputCapacity = chunk.length;
      }
      codec.heap().set(chunk, this.inputBlock);
      const inBuffer = this.control;
      const outBuffer = this.control + 12;
      const finishedFlag = this.control + 24;
      let words = codec.words();
      words[inBuffer >> 2] = this.inputBlock;
      words[(inBuffer >> 2) + 1] = chunk.length;
      words[(inBuffer >> 2) + 2] = 0;
      const step = this.direction === 'compress' ? wasm._vintu_cstream_compress
                                                 : wasm._vintu_dstream_decompress;
      const output = [];
      let taken = 0;
      for (;;) {
        words = codec.words();
        words[outBuffer >> 2] = this.outputBlock;
        words[(outBuffer >> 2) + 1] = StreamOutputBytes;
        words[(outBuffer >> 2) + 2] = 0;
        words[finishedFlag >> 2] = 0;
        const result = step(this.context, outBuffer, inBuffer, last ? 1 : 0, finishedFlag);
        words = codec.words();
        const wrote = words[(outBuffer >> 2) + 2];
        const nowTaken = words[(inBuffer >> 2) + 2];
        if (wrote > 0) {
          output.push(codec.heap().slice(this.outputBlock, this.outputBlock + wrote));
          this.totalOut += wrote;
        }
        this.totalIn += nowTaken - taken;
        const progressed = wrote > 0 || nowTaken > taken;
        taken = nowTaken;
        if (result !== Ok) {
          this.failed = true;
          // What came out before the fault is dropped: a cut file is never handed over.
          codec.fail(result, `cannot ${this.direction}`, {
            restoredBytes: this.totalOut,
            size: this.size(),
          });
        }
        if (words[finishedFlag >> 2] === 1) {
          this.finished = true;
          this.trailingBytes += chunk.length - taken;
          return output;
        }
        // More can come out only while the output block was filled; otherwise the stream
        // waits for input, unless this was the last of it.
        if (wrote === StreamOutputBytes) continue;
        if (taken === chunk.length && !last) return output;
        if (!progressed) {
          this.failed = true;
          throw new Error(`vintu: the ${this.direction} stream made no progress`);
        }
      }
    }

    // The restored length once the size header has been read (decompression), else -1.
    size() {
      if (this.direction !== 'decompress' || this.context === 0) return -1;
      return Number(this.codec.wasm._vintu_dstream_size(this.context));
    }

    free() {
      const wasm = this.codec.wasm;
      if (this.context !== 0) {
        if (this.direction === 'compress') wasm._vintu_cstream_free(this.context);
        else wasm._vintu_dstream_free(this.context);
        this.context = 0;
      }
      for (const block of ['control', 'outputBlock', 'inputBlock']) {
        if (this[block]) wasm._free(this[block]);
        this[block] = 0;
      }
    }
  }

  let loading = null;

  // Instantiates the WebAssembly once; later calls return the same codec.
  function load() {
    if (!loading) {
      loading = createVintuWasm({ wasmBinary: decodeBase64(VINTU_WASM_BASE64) })
                    .then((wasm) => new Codec(wasm));
      loading.catch(() => { loading = null; });
    }
    return loading;
  }

  return {
    load,
    pack: async (input, options) => (await load()).pack(input, options),
    unpack: async (packed) => (await load()).unpack(packed),
    compress: async (input, options) => (await load()).compress(input, options),
    decompress: async (stream, size) => (await load()).decompress(stream, size),
    readSizeHeader,
    outputName,
    VintuError,
    SizeHeaderBytes,
    MaxInputBytes,
    MinLevel,
    DefaultLevel,
    MaxLevel,
  };
})();
