// SPDX-License-Identifier: MIT
// The page: takes dropped or chosen files, sends each to the worker, and shows for each which
// way it went and why, its progress, the sizes before and after, the time, and a download link
// or the reason there is none. A file can be sent again the other way, and a file compressed
// again at another level (fast, exact or smallest).
(function () {
  'use strict';

  const source = document.getElementById('worker-source').textContent;
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const jobsList = document.getElementById('jobs');
  const statusLine = document.getElementById('status');
  const dropZone = document.getElementById('drop');
  const picker = document.getElementById('pick');
  const jobs = new Map();
  // The levels a file can be compressed at; exact, level 6, writes the bytes of `vintu e`.
  const Levels = [
    { name: 'fast', level: 1 },
    { name: 'exact', level: 6 },
    { name: 'smallest', level: 9 },
  ];
  const DefaultLevel = 6;
  let nextId = 1;
  let ready = false;

  const count = (n) => n.toLocaleString('en-US');
  const plural = (n, word) => `${count(n)} ${word}${n === 1 ? '' : 's'}`;
  const seconds = (ms) =>
    ms < 1000 ? `${ms.toFixed(ms < 10 ? 1 : 0)} ms` : `${(ms / 1000).toFixed(2)} s`;

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function chosenMode() {
    return document.querySelector('input[name="mode"]:checked').value;
  }

  function updateStatus() {
    if (!ready) return;
    const all = [...jobs.values()];
    if (all.length === 0) {
      statusLine.textContent = 'Ready. Files stay on this computer.';
      return;
    }
    const done = all.filter((job) => job.state === 'done').length;
    const failed = all.filter((job) => job.state === 'error').length;
    const working = all.length - done - failed;
    statusLine.textContent = `${plural(all.length, 'file')}: ${count(done)} done` +
                             (failed ? `, ${count(failed)} failed` : '') +
                             (working ? `, ${count(working)} working` : '') + '.';
  }

  // The choice of level beside a file that is compressed; a change compresses it again.
  function levelChoice(job) {
    const label = element('label', 'level', 'compress ');
    label.title = 'exact writes the very bytes of vintu e; fast takes less time and smallest ' +
                  'gives a smaller file. Every one restores to the same file.';
    const select = element('select');
    for (const { name, level } of Levels) {
      const option = element('option', '', name);
      option.value = String(level);
      option.selected = level === DefaultLevel;
      select.append(option);
    }
    // Shown only while the file goes to be compressed, so the way it was asked for, sent again,
    // compresses it again, and for the same reason.
    select.addEventListener('change', () => {
      job.level = Number(select.value);
      start(job, job.asked);
    });
    label.append(select);
    label.hidden = true;
    return label;
  }

  // One row per file: its name, the level when it is compressed, the way it goes and why, a
  // button for the other way, the progress, and the result.
  function addJob(file, mode) {
    const job = { id: nextId++, file, mode, level: DefaultLevel, state: 'queued', url: null };
    const row = element('li', 'job');
    row.dataset.state = 'queued';
    const head = element('div', 'job-head');
    const level = levelChoice(job);
    const aside = element('span', 'aside');
    aside.append(level, element('span', 'size', plural(file.size, 'byte')));
    head.append(element('span', 'name', file.name), aside);
    const direction = element('p', 'direction');
    const way = element('span', 'way', 'Waiting…');
    const other = element('button', 'other');
    other.type = 'button';
    other.hidden = true;
    direction.append(way, ' ', other);
    other.addEventListener('click', () => {
      start(job, job.mode === 'restore' ? 'compress' : 'restore');
    });
    const progress = element('progress', 'progress');
    progress.max = Math.max(file.size, 1);
    progress.value = 0;
    const result = element('p', 'result');
    row.append(head, direction, progress, result);
    jobsList.append(row);
    Object.assign(job, { row, levelChoice: level, way, other, progress, result });
    jobs.set(job.id, job);
    start(job, mode);
  }

  function start(job, mode) {
    if (job.url) URL.revokeObjectURL(job.url);
    job.url = null;
    job.state = 'working';
    job.row.dataset.state = 'working';
    job.other.hidden = true;
    job.way.textContent = 'Waiting…';
    job.progress.hidden = false;
    job.progress.value = 0;
    job.result.replaceChildren();
    job.result.className = 'result';
    // A job sent again gets a new id, so messages of the earlier run are ignored.
    jobs.delete(job.id);
    job.id = nextId++;
    jobs.set(job.id, job);
    job.asked = mode;
    worker.postMessage({ id: job.id, file: job.file, mode, level: job.level });
    updateStatus();
  }

  const handlers = {
    ready(message) {
      ready = true;
      document.body.dataset.codec = message.version;
      updateStatus();
    },
    start(message, job) {
      job.mode = message.mode;
      job.row.dataset.mode = message.mode;
      job.levelChoice.hidden = message.mode !== 'compress';
      job.reason = message.reason;
      const verb = message.mode === 'restore' ? 'Restoring' : 'Compressing';
      job.way.textContent = `${verb}, because ${message.reason}.`;
    },
    progress(message, job) {
      job.progress.max = Math.max(message.total, 1);
      job.progress.value = message.done;
    },
    done(message, job) {
      job.state = 'done';
      job.row.dataset.state = 'done';
      job.progress.value = job.progress.max;
      job.progress.hidden = true;
      const verb = message.mode === 'restore' ? 'Restored' : 'Compressed';
      job.way.textContent = `${verb}, because ${job.reason}.`;
      job.url = URL.createObjectURL(message.blob);
      const link = element('a', 'download', `Download ${message.name}`);
      link.href = job.url;
      link.download = message.name;
      const change = `${count(message.inBytes)} → ${plural(message.outBytes, 'byte')}`;
      let sizes;
      if (message.mode === 'restore') {
        sizes = `${change}, restored in ${seconds(message.ms)}`;
      } else {
        const ratio =
            message.inBytes ? ` (${(100 * message.outBytes / message.inBytes).toFixed(1)}%)` : '';
        sizes = `${change}${ratio} in ${seconds(message.ms)}`;
      }
      job.row.dataset.level = message.mode === 'compress' ? String(message.level) : '';
      job.result.append(link, element('span', 'sizes', sizes));
      if (message.trailingBytes > 0) {
        job.result.append(element('span', 'note',
                                   `${plural(message.trailingBytes, 'byte')} after the end of the` +
                                   ' code stream were not part of it and were left out.'));
      }
      showOther(job);
    },
    error(message, job) {
      job.state = 'error';
      job.row.dataset.state = 'error';
      job.row.dataset.code = message.code;
      job.progress.hidden = true;
      job.result.className = 'result error';
      job.result.textContent = message.message;
      // The message says what went wrong; the reason the way was taken would only repeat it.
      job.way.textContent = message.mode === 'restore' ? 'Not restored.' : 'Not compressed.';
      showOther(job);
    },
  };

  function showOther(job) {
    job.other.textContent = job.mode === 'restore' ? 'Compress it instead' : 'Restore it instead';
    job.other.hidden = false;
    updateStatus();
  }

  worker.onmessage = (event) => {
    const message = event.data;
    const handler = handlers[message.type];
    if (message.type === 'fatal') {
      statusLine.textContent = `The codec could not start: ${message.message}.`;
      statusLine.classList.add('error');
    } else if (message.type === 'ready') handler(message);
    else if (jobs.has(message.id)) handler(message, jobs.get(message.id));
  };
  worker.onerror = (event) => {
    statusLine.textContent = `The codec could not start: ${event.message || 'unknown error'}.`;
    statusLine.classList.add('error');
  };

  function take(files) {
    const mode = chosenMode();
    for (const file of files) addJob(file, mode);
  }

  // The drop zone takes the keyboard's focus and opens the picker, for those who cannot drag.
  dropZone.addEventListener('keydown', (event) => {
    if (event.target === dropZone && (event.key === 'Enter' || event.key === ' ')) {
      event.preventDefault();
      picker.click();
    }
  });
  picker.addEventListener('change', () => {
    take([...picker.files]);
    picker.value = '';
  });
  for (const type of ['dragenter', 'dragover']) {
    dropZone.addEventListener(type, (event) => {
      event.preventDefault();
      dropZone.classList.add('over');
    });
  }
  dropZone.addEventListener('dragleave', () => dropZone.classList.remove('over'));
  dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    dropZone.classList.remove('over');
    take([...event.dataTransfer.files]);
  });
  // A file dropped beside the zone would otherwise replace the page with the file.
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (event) => event.preventDefault());
  }
})();
