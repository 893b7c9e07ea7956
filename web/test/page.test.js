// SPDX-License-Identifier: MIT
// The page in headless Chromium, as a person uses it: files dropped on it (a real drop of files
// from disk, through the DevTools protocol) or chosen with the picker, results downloaded and
// compared byte for byte with the tool's files. Every request the browser makes is recorded,
// and so is every request the test's own server receives: the page itself must be the only one.
//
// Chromium: $CHROMIUM, else the first chromium on PATH. The screenshot after the main run goes
// to $VINTU_SCREENSHOT, else build/web/screenshot.png.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { execFileSync } = require('child_process');
const { chromium } = require('playwright-core');
const { repo, webBuild, scratch, corpusWithToolOutput, runTool } = require('./support');

const pagePath = path.join(webBuild, 'vintu.html');
const screenshotPath = process.env.VINTU_SCREENSHOT || path.join(repo, 'build', 'web', 'screenshot.png');
const corpus = corpusWithToolOutput();
const files = scratch('vintu-web-page-');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('no chromium on PATH; set CHROMIUM');
}

// A static server for the page alone, which remembers every request it gets.
async function startServer() {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push(request.url);
    if (request.url === '/vintu.html') {
      response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      response.end(fs.readFileSync(pagePath));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, requests, url: `http://127.0.0.1:${server.address().port}/vintu.html` };
}

async function openPage(browser, url) {
  const context = await browser.newContext({ acceptDownloads: true });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') {
      problems.push(`console ${message.type()}: ${message.text()}`);
    }
  });
  await page.goto(url);
  await page.waitForFunction(() => document.body.dataset.codec);
  return { context, page, requests, problems };
}

// Drops files from disk on the drop zone, as the desktop would.
async function dropFiles(page, context, paths) {
  const box = await page.locator('#drop').boundingBox();
  const cdp = await context.newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  for (const type of ['dragEnter', 'dragOver', 'drop']) {
    await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
  }
  await cdp.detach();
}

function row(page, name) {
  return page.locator('li.job', { has: page.locator('.name', { hasText: new RegExp(`^${name.replace(/\./g, '\\.')}$`) }) });
}

async function settled(page, name) {
  const job = row(page, name);
  await job.and(page.locator('[data-state="done"], [data-state="error"]')).waitFor({ timeout: 60000 });
  return job;
}

async function download(page, job) {
  const [saved] = await Promise.all([page.waitForEvent('download'), job.locator('a.download').click()]);
  const target = path.join(files, `download-${Date.now()}-${saved.suggestedFilename()}`);
  await saved.saveAs(target);
  return { name: saved.suggestedFilename(), bytes: new Uint8Array(fs.readFileSync(target)) };
}

function sameBytes(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
}

// The requests a run may make: the page itself, and the blob: address it makes for its worker.
function outsideRequests(requests, pageUrl) {
  return requests.filter((url) => url !== pageUrl && !url.startsWith('blob:'));
}

let browser;
test.before(async () => {
  browser = await chromium.launch({
    executablePath: findChromium(),
    // Chromium's sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});
test.after(async () => {
  if (browser) await browser.close();
});

test('dropped files come back as the tool\'s bytes, from a local server', async () => {
  const { server, requests: served, url } = await startServer();
  try {
    const { context, page, requests, problems } = await openPage(browser, url);
    assert.equal((await page.locator('label', { has: page.locator('input[value="auto"]') }).innerText()).trim(),
                 'Restore .v files, compress everything else');
    // A compressed file, one cut short, and a compressed file whose name does not say so.
    const alice = corpus.find((file) => file.name === 'alice29.txt') || corpus[0];
    const cutPath = path.join(files, 'cut.v');
    fs.writeFileSync(cutPath, alice.packed.subarray(0, alice.packed.length >> 1));
    const unnamedPath = path.join(files, 'unnamed.bin');
    fs.copyFileSync(alice.packedPath, unnamedPath);
    await dropFiles(page, context,
                    [...corpus.map((file) => file.path), alice.packedPath, cutPath, unnamedPath]);

    for (const file of corpus) {
      const job = await settled(page, file.name);
      assert.equal(await job.getAttribute('data-state'), 'done', await job.innerText());
      assert.equal(await job.getAttribute('data-mode'), 'compress');
      assert.equal(await job.getAttribute('data-level'), '6');
      assert.equal(await job.locator('.level select option:checked').innerText(), 'exact');
      const got = await download(page, job);
      assert.equal(got.name, `${file.name}.v`);
      sameBytes(got.bytes, file.packed, `compressed ${file.name}`);
      assert.match(await job.locator('.sizes').innerText(),
                   new RegExp(`${file.bytes.length.toLocaleString('en-US')} → ` +
                              `${file.packed.length.toLocaleString('en-US')} bytes .* in [0-9.]+ m?s`));
    }

    const restored = await settled(page, path.basename(alice.packedPath));
    assert.equal(await restored.getAttribute('data-mode'), 'restore');
    assert.match(await restored.locator('.direction').innerText(),
                 /^Restored, because its name ends in \.v\./);
    assert.equal(await restored.locator('.sizes').innerText().then((text) => text.replace(/ in .*/, '')),
                 `${alice.packed.length.toLocaleString('en-US')} → ` +
                 `${alice.bytes.length.toLocaleString('en-US')} bytes, restored`);
    assert.ok(await restored.locator('.level').isHidden(), 'a restored file offers a level');
    const back = await download(page, restored);
    assert.equal(back.name, alice.name);
    sameBytes(back.bytes, alice.bytes, `restored ${alice.name}`);

    const cut = await settled(page, 'cut.v');
    assert.equal(await cut.getAttribute('data-state'), 'error');
    assert.equal(await cut.getAttribute('data-code'), 'VINTU_ERROR_TRUNCATED');
    assert.match(await cut.locator('.result').innerText(), /cut short.*promises 152,089 bytes/s);
    assert.equal(await cut.locator('a').count(), 0, 'a cut file offers a download');
    // Said once: the row does not also claim the file looked whole.
    assert.equal(await cut.locator('.way').innerText(), 'Not restored.');
    assert.doesNotMatch(await cut.innerText(), /fits/);

    // Taken for a file to compress, then restored on the user's word.
    let unnamed = await settled(page, 'unnamed.bin');
    assert.equal(await unnamed.getAttribute('data-mode'), 'compress');
    await unnamed.locator('button.other', { hasText: 'Restore it instead' }).click();
    unnamed = await settled(page, 'unnamed.bin');
    assert.equal(await unnamed.getAttribute('data-mode'), 'restore');
    const overridden = await download(page, unnamed);
    assert.equal(overridden.name, 'unnamed.bin.out');
    sameBytes(overridden.bytes, alice.bytes, 'restored on the user\'s word');

    // Compressed again at another level: the level reaches the codec, and what comes back
    // restores, through the tool, to the file.
    for (const [name, choice, level] of [['alice29.txt', 'smallest', '9'], ['kppkn.gtb', 'fast', '1']]) {
      const file = corpus.find((entry) => entry.name === name);
      if (!file) continue;
      await row(page, name).locator('.level select').selectOption({ label: choice });
      const again = row(page, name);
      await again.and(page.locator(`[data-state="done"][data-level="${level}"]`)).waitFor({ timeout: 60000 });
      assert.equal(await again.locator('.way').innerText(),
                   'Compressed, because its name does not end in .v.');
      const packed = await download(page, again);
      assert.equal(packed.name, `${name}.v`);
      sameBytes(runTool('d', packed.bytes), file.bytes, `${name} compressed ${choice}, restored`);
    }

    assert.match(await page.locator('#status').innerText(), /done, 1 failed\./);
    fs.mkdirSync(path.dirname(screenshotPath), { recursive: true });
    await page.screenshot({ path: screenshotPath, fullPage: true });

    assert.deepEqual(outsideRequests(requests, url), [], 'the browser made requests');
    assert.deepEqual(served, ['/vintu.html'], 'the server was asked for more than the page');
    assert.deepEqual(problems, []);
    await context.close();
  } finally {
    server.close();
  }
});

test('from a file:// address, with nothing to reach at all', async () => {
  const url = `file://${pagePath}`;
  const { context, page, requests, problems } = await openPage(browser, url);
  const file = corpus[corpus.length - 1];
  await dropFiles(page, context, [file.packedPath, file.path]);
  const restored = await download(page, await settled(page, path.basename(file.packedPath)));
  sameBytes(restored.bytes, file.bytes, `restored ${file.name}`);
  const packed = await download(page, await settled(page, file.name));
  sameBytes(packed.bytes, file.packed, `compressed ${file.name}`);
  assert.deepEqual(outsideRequests(requests, url), []);
  assert.deepEqual(problems, []);
  await context.close();
});

test('a file too short, a file too large, and the choice of direction', async () => {
  const { context, page, problems } = await openPage(browser, `file://${pagePath}`);
  // Past the size header's reach; sparse, so it costs no disk, and it is never read.
  const hugePath = path.join(files, 'huge.bin');
  fs.closeSync(fs.openSync(hugePath, 'w'));
  fs.truncateSync(hugePath, 2 ** 31);
  await page.setInputFiles('#pick', hugePath);
  const huge = await settled(page, 'huge.bin');
  assert.equal(await huge.getAttribute('data-code'), 'VINTU_ERROR_INPUT_TOO_LARGE');
  assert.match(await huge.locator('.result').innerText(), /2,147,483,648 bytes.*at most 2,147,483,647/s);
  assert.equal(await huge.locator('a').count(), 0);

  const tinyPath = path.join(files, 'tiny.v');
  fs.writeFileSync(tinyPath, new Uint8Array([1, 2, 3]));
  await page.check('input[name="mode"][value="restore"]');
  await page.setInputFiles('#pick', tinyPath);
  const tiny = await settled(page, 'tiny.v');
  assert.equal(await tiny.getAttribute('data-code'), 'VINTU_ERROR_SHORT_HEADER');
  assert.match(await tiny.locator('.result').innerText(), /too short.*3 bytes/s);
  assert.equal(await tiny.locator('a').count(), 0);
  // Compressing it instead is fine, and gives the tool's bytes.
  await tiny.locator('button.other', { hasText: 'Compress it instead' }).click();
  await page.waitForFunction(() => {
    const job = [...document.querySelectorAll('li.job')].find((li) => li.querySelector('.name').textContent === 'tiny.v');
    return job && job.dataset.state === 'done';
  });
  const packed = await download(page, row(page, 'tiny.v'));
  assert.equal(packed.name, 'tiny.v.v');
  sameBytes(packed.bytes, runTool('e', new Uint8Array([1, 2, 3])), 'tiny.v compressed');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a large file shows its progress while the page stays free', async () => {
  const { context, page, problems } = await openPage(browser, `file://${pagePath}`);
  // Corpus files repeated to 12 MB: several seconds of work, in 1 MiB chunks.
  const parts = [];
  for (let size = 0; size < 12e6;) {
    for (const file of corpus) {
      parts.push(file.bytes);
      size += file.bytes.length;
    }
  }
  const bigPath = path.join(files, 'big.bin');
  fs.writeFileSync(bigPath, Buffer.concat(parts));
  const expected = runTool('e', fs.readFileSync(bigPath));
  await dropFiles(page, context, [bigPath]);
  // Each evaluate runs on the page's main thread; were the codec on it, the first would wait
  // for the end and see no progress in between.
  const seen = new Set();
  for (let polls = 0; polls < 600; ++polls) {
    const state = await page.evaluate(() => {
      const job = document.querySelector('li.job');
      return job && { state: job.dataset.state, value: job.querySelector('progress').value,
                      max: job.querySelector('progress').max };
    });
    if (state && state.state === 'working' && state.value > 0 && state.value < state.max) {
      seen.add(state.value);
    }
    if (state && state.state !== 'working' && state.state !== 'queued') break;
    await page.waitForTimeout(20);
  }
  assert.ok(seen.size >= 2, `progress values seen while working: ${[...seen]}`);
  const packed = await download(page, await settled(page, 'big.bin'));
  sameBytes(packed.bytes, expected, 'big.bin compressed');
  assert.deepEqual(problems, []);
  await context.close();
});
