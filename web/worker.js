// Runs the decoder and the encoder off the page's thread. Input is read in
// slices of the dropped File as the decoder asks for them; output is kept in
// 1 MiB pieces that become Blob parts, so no file is held twice.
'use strict';
importScripts('vesk-module.js');

const PIECE = 1 << 20;
// The decoder asks for 4096 bytes at a time; a FileReaderSync call costs far
// more than decoding that much, so the File is read a slice this size ahead.
const SLICE = 1 << 20;
const PROGRESS_EVERY_MS = 100;

// Bytes written at increasing offsets (a gap reads as zeros), handed out as
// one Blob at the end.
class BlobSink {
  constructor() {
    this.parts = [];
    this.piece = new Uint8Array(PIECE);
    this.pieceStart = 0;
    this.fill = 0;
  }
  get size() { return this.pieceStart + this.fill; }
  writeAt(offset, bytes) {
    if (offset < this.pieceStart) return -1;  // a finished piece is a Blob now
    let at = offset - this.pieceStart;
    let done = 0;
    for (;;) {
      if (at >= PIECE) {
        this.parts.push(new Blob([this.piece]));
        this.pieceStart += PIECE;
        this.piece = new Uint8Array(PIECE);
        this.fill = 0;
        at -= PIECE;
        continue;
      }
      if (done === bytes.length) break;
      const n = Math.min(PIECE - at, bytes.length - done);
      this.piece.set(bytes.subarray(done, done + n), at);
      done += n;
      at += n;
      this.fill = Math.max(this.fill, at);
    }
    return bytes.length;
  }
  blob(type) {
    return new Blob([...this.parts, this.piece.subarray(0, this.fill)], { type });
  }
}

let job = null;  // the file being worked on

function progress(force) {
  const now = performance.now();
  if (!force && now - job.lastProgress < PROGRESS_EVERY_MS) return;
  job.lastProgress = now;
  postMessage({ type: 'progress', id: job.id, read: job.read, total: job.file.size, written: job.sink.size });
}

const host = {
  readAt(offset, count) {
    const end = Math.min(offset + count, job.file.size);
    if (offset >= end) return new Uint8Array(0);
    const slice = job.slice;
    if (offset < slice.start || end > slice.start + slice.bytes.length) {
      const sliceEnd = Math.min(offset + Math.max(count, SLICE), job.file.size);
      slice.bytes = new Uint8Array(job.reader.readAsArrayBuffer(job.file.slice(offset, sliceEnd)));
      slice.start = offset;
      job.read = Math.max(job.read, sliceEnd);
      progress(false);
    }
    return slice.bytes.subarray(offset - slice.start, end - slice.start);
  },
  writeAt(offset, bytes) {
    return job.sink.writeAt(offset, bytes);
  },
  head(name, major, minor, unpackedSize) {
    postMessage({ type: 'head', id: job.id, name, major, minor, unpackedSize });
  },
  failure(message) {
    job.message = message;
  },
};

const moduleReady = createVeskModule().then((module) => {
  module.host = host;
  return module;
});

function run(module, message, work) {
  job = { id: message.id, file: message.file, reader: new FileReaderSync(), sink: new BlobSink(),
          read: 0, lastProgress: 0, message: '',
          slice: { start: 0, bytes: new Uint8Array(0) } };
  const started = performance.now();
  const failed = work() !== 0;
  progress(true);
  const blob = job.sink.blob('application/octet-stream');
  postMessage({ type: 'done', id: job.id, ok: !failed, message: job.message, blob,
                ms: performance.now() - started });
  job = null;
}

// Messages are taken one at a time: each call below runs to its end before
// the next message is read.
let queue = Promise.resolve();
onmessage = (event) => {
  const message = event.data;
  queue = queue.then(() => moduleReady).then((module) => {
    switch (message.type) {
      case 'restore':
        run(module, message, () => module.ccall('web_restore', 'number', [], []));
        break;
      case 'pack':
        run(module, message, () => module.ccall('web_pack', 'number', ['string', 'number', 'number'],
                                                [message.name, message.file.size, message.level]));
        break;
      case 'check-name':
        postMessage({ type: 'name-check', id: message.id,
                      problem: module.ccall('web_name_problem', 'string', ['string'], [message.name]) });
        break;
    }
  }).catch((error) => {
    postMessage({ type: 'done', id: message.id, ok: false, message: String(error), blob: null, ms: 0 });
    job = null;
  });
};
