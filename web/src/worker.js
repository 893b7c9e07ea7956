// SPDX-License-Identifier: MIT
// The page's worker: compresses or restores one file at a time, in the order the page sends
// them, so the page stays responsive however long a file takes. The file is read in chunks and
// fed to the codec's stream, so memory holds one chunk of input and the output so far; the
// result goes back as a Blob. A restored file is sent only when the stream finished: a cut
// stream sends an error and none of its bytes.
//
// Messages in: {id, file, mode, level}, mode 'auto', 'compress' or 'restore'; level (1 to 9)
//   is used when the file is compressed.
// Messages out: {type: 'ready', version} or {type: 'fatal', message} once the codec has loaded
//   or failed to; then per job {id, type: 'start', mode, reason}, {id, type: 'progress', done, total},
//   {id, type: 'done', mode, level, blob, inBytes, outBytes, ms, name, trailingBytes} or
//   {id, type: 'error', mode, code, message, ms}.
(function () {
  'use strict';

  const ChunkBytes = 1 << 20;
  // Progress is sent at most this often (milliseconds).
  const ProgressInterval = 50;
  const codecReady = self.vintu.load();
  codecReady.then(
      (codec) => self.postMessage({ type: 'ready', version: codec.version }),
      (error) => self.postMessage({ type: 'fatal', message: String(error && error.message) }));
  let queue = Promise.resolve();

  const count = (n) => n.toLocaleString('en-US');

  function describe(error, mode, file) {
    switch (error.code) {
      case 'VINTU_ERROR_SHORT_HEADER':
        return `This file is too short to be a compressed file: it has ${count(file.size)} ` +
               `byte${file.size === 1 ? '' : 's'}, and the size header alone takes 4.`;
      case 'VINTU_ERROR_BAD_HEADER':
        return 'This is not a compressed file: its first 4 bytes, read as its length, give a ' +
               'negative number.';
      case 'VINTU_ERROR_TRUNCATED':
        return `This compressed file is cut short: its size header promises ` +
               `${count(error.size)} bytes, but its code stream ends after ` +
               `${count(error.restoredBytes)} of them. Nothing is offered for download.`;
      case 'VINTU_ERROR_INPUT_TOO_LARGE':
        return `This file has ${count(file.size)} bytes; a compressed file's size header ` +
               `describes at most ${count(self.vintu.MaxInputBytes)}, so it cannot be ` +
               `compressed.`;
      case 'VINTU_ERROR_MEMORY':
        return 'The browser refused the memory this file needs.';
      default:
        return `Could not ${mode} this file: ${error.message}`;
    }
  }

  async function run(job) {
    const { id, file } = job;
    const started = performance.now();
    let mode = job.mode;
    let stream = null;
    try {
      const codec = await codecReady;
      let reason = 'you chose it';
      if (mode === 'auto') {
        const head = new Uint8Array(await file.slice(0, 4).arrayBuffer());
        const verdict = codec.classify(file.name, file.size, head);
        mode = verdict.restore ? 'restore' : 'compress';
        reason = verdict.reason;
      }
      self.postMessage({ id, type: 'start', mode, reason });
      if (mode === 'compress') {
        // Refuses a file longer than the size header can describe before reading any of it.
        stream = codec.createCompressor({ pack: true, declaredSize: file.size, level: job.level });
      } else {
        stream = codec.createDecompressor();
      }
      const parts = [];
      let outBytes = 0;
      let reported = 0;
      for (let position = 0;;) {
        const end = Math.min(position + ChunkBytes, file.size);
        const chunk = new Uint8Array(await file.slice(position, end).arrayBuffer());
        const last = end === file.size;
        for (const part of stream.push(chunk, last)) {
          parts.push(part);
          outBytes += part.length;
        }
        position = end;
        if (last || stream.finished) break;
        const now = performance.now();
        if (now - reported >= ProgressInterval) {
          reported = now;
          self.postMessage({ id, type: 'progress', done: position, total: file.size });
        }
      }
      // A restore that finished before the end of the file leaves the rest unread.
      const trailingBytes = mode === 'restore' ? file.size - stream.totalIn : 0;
      const blob = new Blob(parts, { type: 'application/octet-stream' });
      self.postMessage({
        id,
        type: 'done',
        mode,
        level: stream.level,
        blob,
        inBytes: file.size,
        outBytes,
        trailingBytes,
        name: self.vintu.outputName(file.name, mode),
        ms: performance.now() - started,
      });
    } catch (error) {
      self.postMessage({
        id,
        type: 'error',
        mode,
        code: error.code || 'internal',
        message: describe(error, mode, file),
        ms: performance.now() - started,
      });
    } finally {
      if (stream) stream.free();
    }
  }

  self.onmessage = (event) => {
    queue = queue.then(() => run(event.data));
  };
})();
