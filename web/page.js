// The page: hands files to the Worker and shows what comes back.
'use strict';

// The Worker's code is carried in the page itself (see web/build.sh).
const worker = new Worker(URL.createObjectURL(
  new Blob([document.getElementById('worker-code').textContent], { type: 'text/javascript' })));
const jobs = new Map();  // id -> what the reply updates
let nextId = 1;

const $ = (id) => document.getElementById(id);

function bytes(n) {
  return n.toLocaleString('en') + ' B';
}

function cell(row, label, text, className) {
  const td = row.insertCell();
  td.dataset.label = label;
  if (className) td.className = className;
  td.textContent = text;
  return td;
}

// A link that saves blob under name; clicked at once when asked.
function downloadLink(blob, name, text, start) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  a.textContent = text;
  if (start) a.click();
  return a;
}

// Outputs above this many bytes are taken for ones the browser could not
// hold; only the browser test sets it, as window.testHeldLimit.
function heldLimit() {
  return window.testHeldLimit ?? Infinity;
}

// What the page says when the browser could not hold an output of size
// bytes. The same file may fit once the browser holds less (its first
// output of some hundreds of megabytes failed where the next ones did not),
// or never: instead names the program that has no such bound.
function notHeld(size, instead) {
  return bytes(size) + ' is more than this browser would hold for a download just now: try again, or use ' + instead;
}

// The name a file whose stored name is refused is offered under, on request:
// the packed file's own name, its extension replaced.
function safeName(file) {
  const base = file.name.replace(/\.[^.]*$/, '');
  return (base === '' || base === '.' || base === '..' ? 'restored' : base) + '.out';
}

function failed(text) {
  const span = document.createElement('span');
  span.className = 'failed';
  span.textContent = text;
  return span;
}

// How much of file the Worker has read so far.
function progressBar(file, what) {
  const bar = document.createElement('progress');
  bar.max = Math.max(file.size, 1);
  bar.value = 0;
  bar.setAttribute('aria-label', what + file.name);
  return bar;
}

function restore(file) {
  const id = nextId++;
  const row = $('results').tBodies[0].insertRow();
  const job = {
    kind: 'restore', file, row, name: null, nameProblem: '',
    cells: {
      file: cell(row, 'File', file.name),
      name: cell(row, 'Stored name', ''),
      unpacked: cell(row, 'Unpacked', '', 'number'),
      packed: cell(row, 'Packed', bytes(file.size), 'number'),
      ratio: cell(row, 'Ratio', '', 'number'),
      version: cell(row, 'Version', ''),
      outcome: cell(row, 'Outcome', ''),
    },
  };
  job.bar = progressBar(file, 'Restoring ');
  job.cells.outcome.append(job.bar);
  jobs.set(id, job);
  worker.postMessage({ type: 'restore', id, file, heldLimit: heldLimit() });
}

function showHead(job, m) {
  job.name = m.name;
  job.nameProblem = m.nameProblem;
  job.unpackedSize = m.unpackedSize;
  job.cells.name.textContent = m.name;
  job.cells.unpacked.textContent = bytes(m.unpackedSize);
  job.cells.ratio.textContent = m.unpackedSize > 0 ? (job.file.size / m.unpackedSize).toFixed(3) : '-';
  job.cells.version.textContent = m.version;
  if (!m.expectedVersion) {
    job.cells.version.className = 'flag';
    job.cells.version.textContent = m.version + ' (not 1.10)';
  }
}

function restoreDone(job, m) {
  const outcome = job.cells.outcome;
  outcome.textContent = '';
  // A stored name that vesk unpack refuses is never a download's name; the
  // bytes are saved under another name only when asked for.
  const refused = job.nameProblem !== '';
  const name = refused ? safeName(job.file) : job.name;
  if (m.ok) {
    const took = 'restored in ' + (m.ms / 1000).toFixed(2) + ' s';
    if (!m.blob) {
      outcome.append(failed(took + ', but ' + notHeld(m.size, 'veskador or vesk unpack') +
                            (refused ? '; ' + job.nameProblem : '')));
    } else if (refused) {
      outcome.append(failed(took + ', not downloaded: ' + job.nameProblem), ' ',
                     downloadLink(m.blob, name, 'download it as ' + name, false));
    } else {
      outcome.append(took + ': ', downloadLink(m.blob, name, 'download ' + name, $('auto-download').checked));
    }
    return;
  }
  // The decoder's code by its name, for scripts that read the page.
  if (m.failure !== '') outcome.dataset.failure = m.failure;
  // What was restored before the failure: every byte decoded, as vesk unpack
  // --salvage keeps it.
  const part = job.name !== null && m.size > 0;
  let why = refused ? m.message + '; ' + job.nameProblem : m.message;
  if (part && !m.blob) why += '; the part restored: ' + notHeld(m.size, 'veskador or vesk unpack');
  outcome.append(failed(why));
  if (part && m.blob) {
    const text = 'download the part restored (' + bytes(m.size) + ')' + (refused ? ' as ' + name : '');
    outcome.append(' ', downloadLink(m.blob, name, text, false));
  }
}

function checkName() {
  const id = nextId++;
  jobs.set(id, { kind: 'check' });
  worker.postMessage({ type: 'check-name', id, name: $('pack-name').value });
}

function packDone(job, m) {
  const item = job.item;
  item.textContent = '';
  if (!m.ok || !m.blob) {
    item.className = 'failed';
    item.textContent = job.file.name + ': ' + (m.ok ? 'packed, but ' + notHeld(m.size, 'vesk pack') : m.message);
    return;
  }
  const ratio = job.file.size > 0 ? (m.size / job.file.size).toFixed(3) : '-';
  const out = job.name + '.PAK';
  item.append(job.file.name + ' packed at level ' + job.level + ' into ' + bytes(m.size) +
              ' (ratio ' + ratio + ') in ' + (m.ms / 1000).toFixed(2) + ' s: ');
  item.append(downloadLink(m.blob, out, 'download ' + out, $('auto-download').checked));
}

worker.onmessage = (event) => {
  const m = event.data;
  const job = jobs.get(m.id);
  if (!job) return;
  switch (m.type) {
    case 'head':
      showHead(job, m);
      break;
    case 'progress':
      // Restoring: bytes written of the unpacked size, once the head gave it;
      // packing: bytes read of the file.
      if (job.bar && job.kind === 'restore' && job.unpackedSize > 0) {
        job.bar.max = job.unpackedSize;
        job.bar.value = Math.min(m.written, job.unpackedSize);
      } else if (job.bar) {
        job.bar.value = m.read;
      }
      break;
    case 'name-check':
      $('pack-name-problem').textContent = m.problem;
      $('pack-name').setCustomValidity(m.problem);
      jobs.delete(m.id);
      break;
    case 'done':
      jobs.delete(m.id);
      if (job.kind === 'restore') restoreDone(job, m);
      else packDone(job, m);
      break;
  }
};

$('restore-files').addEventListener('change', (event) => {
  for (const file of event.target.files) restore(file);
  event.target.value = '';
});

$('pack-file').addEventListener('change', () => {
  const file = $('pack-file').files[0];
  if (file) {
    $('pack-name').value = file.name;
    checkName();
  }
});
$('pack-name').addEventListener('input', checkName);

$('pack-form').addEventListener('submit', (event) => {
  event.preventDefault();
  const file = $('pack-file').files[0];
  if (!file || $('pack-name-problem').textContent !== '') return;
  const id = nextId++;
  const item = document.createElement('li');
  const job = { kind: 'pack', file, item, name: $('pack-name').value, level: Number($('pack-level').value),
                bar: progressBar(file, 'Packing ') };
  item.append('packing ' + file.name + '… ', job.bar);
  $('packed').append(item);
  jobs.set(id, job);
  worker.postMessage({ type: 'pack', id, file, name: job.name, level: job.level, heldLimit: heldLimit() });
});

// The whole page takes dropped files: into the pack form when dropped on it,
// to be restored anywhere else.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const files = event.dataTransfer.files;
  if (event.target.closest && event.target.closest('#pack-form') && files.length > 0) {
    const transfer = new DataTransfer();
    transfer.items.add(files[0]);
    $('pack-file').files = transfer.files;
    $('pack-file').dispatchEvent(new Event('change'));
    return;
  }
  for (const file of files) restore(file);
});
