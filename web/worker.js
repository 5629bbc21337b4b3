// Runs the decoder and the encoder off the page's thread. Input is read in
// slices of the dropped File as the decoder asks for them; output is kept in
// pieces that become Blob parts, so no file is held twice. web/build.sh
// puts the module (createVeskModule) in front of this text, and the page
// starts the two as one Worker from its own text: nothing is fetched, so the
// page also works opened straight from disk.
'use strict';

// Blob parts this size: each new Blob costs about as much as restoring
// megabytes, so fewer and larger parts restore a 100 MiB file faster.
const PIECE = 1 << 23;
// The decoder asks for 128 KiB or less at a time; a FileReaderSync call
// costs far more than decoding that much, so the File is read a slice this
// size ahead.
const SLICE = 1 << 23;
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
    }
    // How far the work has gone into the file, not how far it is read ahead.
    job.read = Math.max(job.read, end);
    progress(false);
    return slice.bytes.subarray(offset - slice.start, end - slice.start);
  },
  writeAt(offset, bytes) {
    const written = job.sink.writeAt(offset, bytes);
    progress(false);
    return written;
  },
  head(name, version, expectedVersion, unpackedSize, nameProblem) {
    postMessage({ type: 'head', id: job.id, name, version, expectedVersion, unpackedSize, nameProblem });
  },
  failure(code, message) {
    job.failure = code;
    job.message = message;
  },
};

const moduleReady = createVeskModule().then((module) => {
  module.host = host;
  return module;
});

// Whether the browser holds all of blob. Past what it will keep (in memory
// or on disk; how much depends on what else it holds, so no fixed size
// tells) it makes the Blob all the same, but no read of it succeeds and a
// download of it fails. Only the browser test sets a limit, to reach that
// case without hundreds of megabytes.
function held(blob, limit) {
  if (blob.size > limit) return false;
  if (blob.size === 0) return true;
  try {
    job.reader.readAsArrayBuffer(blob.slice(blob.size - 1));
    return true;
  } catch {
    return false;
  }
}

function run(module, message, work) {
  job = { id: message.id, file: message.file, reader: new FileReaderSync(), sink: new BlobSink(),
          read: 0, lastProgress: 0, failure: '', message: '',
          slice: { start: 0, bytes: new Uint8Array(0) } };
  const started = performance.now();
  const failed = work() !== 0;
  progress(true);
  let blob = job.sink.blob('application/octet-stream');
  const ms = performance.now() - started;  // the work's, not the check's below
  const size = blob.size;
  if (!held(blob, message.heldLimit ?? Infinity)) blob = null;
  postMessage({ type: 'done', id: job.id, ok: !failed, failure: job.failure, message: job.message, blob, size, ms });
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
    postMessage({ type: 'done', id: message.id, ok: false, failure: '', message: String(error), blob: null, size: 0,
                  ms: 0 });
    job = null;
  });
};
