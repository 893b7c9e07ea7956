#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// The web build's speed against the native tool on the same files, interleaved: for each file
// and round, `vintu e` and `vintu d` as processes, then pack and unpack of vintu.js in this
// Node process, then (with --browser) the page in headless Chromium, timed by the page itself
// from the drop to the finished download blob (reading the file in chunks included).
// Prints medians of wall time with processor time beside it, and the ratios of wall time web /
// native. Run it under `taskset -c 0` for one-core figures: the tool then runs its serial loop,
// as the WebAssembly always does. --level N packs in Node at that level (the tool's column
// stays level 6, so its ratio compares a level with the exact stream); the bytes must then
// restore rather than equal the tool's.
//
// Usage: bench.js [--rounds N] [--browser | --level N] FILE...   (VINTU_TOOL, VINTU_WEB_BUILD,
// CHROMIUM as for the tests)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');
const { webBuild, findTool } = require('../test/support');

const args = process.argv.slice(2);
let rounds = 7;
let browser = false;
let level = 6;
const inputs = [];
for (let i = 0; i < args.length; ++i) {
  if (args[i] === '--rounds') rounds = Number(args[++i]);
  else if (args[i] === '--browser') browser = true;
  else if (args[i] === '--level') level = Number(args[++i]);
  else inputs.push(args[i]);
}
if (inputs.length === 0 || (browser && level !== 6)) {
  throw new Error('usage: bench.js [--rounds N] [--browser | --level N] FILE...');
}

const tool = findTool();
const vintu = require(path.join(webBuild, 'vintu.js'));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vintu-web-bench-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const time = (f) => {
  const start = process.hrtime.bigint();
  const cpu = process.cpuUsage();
  f();
  const used = process.cpuUsage(cpu);
  return { wall: Number(process.hrtime.bigint() - start) / 1e6, cpu: (used.user + used.system) / 1e3 };
};
// The tool as a process, timed by bash: wall and processor time (user + system) in ms.
const timeTool = (mode, from, to) => {
  const out = execFileSync('bash', ['-c', 'TIMEFORMAT="%3R %3U %3S"; { time "$0" "$1" "$2" "$3" >/dev/null; } 2>&1',
                                    tool, mode, from, to], { encoding: 'utf8' });
  const [wall, user, system] = out.trim().split(/\s+/).slice(-3).map(Number);
  return { wall: wall * 1e3, cpu: (user + system) * 1e3 };
};

async function pageTimer() {
  const { chromium } = require('playwright-core');
  const launched = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    chromiumSandbox: !(process.getuid && process.getuid() === 0),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  const context = await launched.newContext();
  const page = await context.newPage();
  await page.goto(`file://${path.join(webBuild, 'vintu.html')}`);
  await page.waitForFunction(() => document.body.dataset.codec);
  // Runs one file through the page's worker and returns the time the worker reports.
  const run = async (file, mode) => {
    await page.setInputFiles('#pick', []);
    await page.check(`input[name="mode"][value="${mode}"]`);
    const before = await page.locator('li.job').count();
    await page.setInputFiles('#pick', file);
    const job = page.locator('li.job').nth(before);
    await job.and(page.locator('[data-state="done"]')).waitFor({ timeout: 600000 });
    const text = await job.locator('.sizes').innerText();
    const [, value, unit] = text.match(/in ([0-9.]+) (ms|s)$/);
    return Number(value) * (unit === 's' ? 1000 : 1);
  };
  return { run, close: () => launched.close() };
}

async function main() {
  const codec = await vintu.load();
  const page = browser ? await pageTimer() : null;
  const rows = [];
  for (const input of inputs) {
    const bytes = new Uint8Array(fs.readFileSync(input));
    const packedPath = path.join(dir, `${path.basename(input)}.v`);
    const restoredPath = path.join(dir, 'restored');
    const t = { toolE: [], toolD: [], nodePack: [], nodeUnpack: [], pagePack: [], pageUnpack: [] };
    for (let round = 0; round < rounds; ++round) {
      t.toolE.push(timeTool('e', input, packedPath));
      t.toolD.push(timeTool('d', packedPath, restoredPath));
      const packed = new Uint8Array(fs.readFileSync(packedPath));
      let mine;
      t.nodePack.push(time(() => { mine = codec.pack(bytes, { level }); }));
      if (level !== 6) {
        if (!Buffer.from(codec.unpack(mine)).equals(Buffer.from(bytes))) {
          throw new Error(`${input}: level ${level} does not restore`);
        }
      } else if (!Buffer.from(mine).equals(Buffer.from(packed))) {
        throw new Error(`${input}: bytes differ`);
      }
      t.nodeUnpack.push(time(() => { mine = codec.unpack(packed); }));
      if (!Buffer.from(mine).equals(Buffer.from(bytes))) throw new Error(`${input}: restore differs`);
      if (page) {
        t.pagePack.push({ wall: await page.run(input, 'compress'), cpu: NaN });
        t.pageUnpack.push({ wall: await page.run(packedPath, 'restore'), cpu: NaN });
      }
    }
    const m = {};
    for (const [key, values] of Object.entries(t)) {
      m[key] = values.length ? median(values.map((v) => v.wall)) : NaN;
      m[`${key}Cpu`] = values.length ? median(values.map((v) => v.cpu)) : NaN;
    }
    rows.push({ file: path.basename(input), bytes: bytes.length, ...m });
  }
  if (page) await page.close();
  const ms = (value) => (Number.isNaN(value) ? '-' : value.toFixed(1));
  // Wall time, then processor time (user + system) where it is known.
  const cell = (r, key) =>
    Number.isNaN(r[`${key}Cpu`]) ? ms(r[key]) : `${ms(r[key])} (${ms(r[`${key}Cpu`])})`;
  const ratio = (a, b) => (Number.isNaN(a) ? '-' : (a / b).toFixed(2));
  console.log(`medians of ${rounds} interleaved rounds, milliseconds: wall (processor, user + ` +
              `system); ratio = web / tool, of wall time; node pack at level ${level}`);
  console.log('| file | bytes | tool e | node pack | ratio | page pack | ratio | tool d | node unpack | ratio | page unpack | ratio |');
  console.log('|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    console.log(`| ${r.file} | ${r.bytes} | ${cell(r, 'toolE')} | ${cell(r, 'nodePack')} | ` +
                `${ratio(r.nodePack, r.toolE)} | ${cell(r, 'pagePack')} | ${ratio(r.pagePack, r.toolE)} | ` +
                `${cell(r, 'toolD')} | ${cell(r, 'nodeUnpack')} | ${ratio(r.nodeUnpack, r.toolD)} | ` +
                `${cell(r, 'pageUnpack')} | ${ratio(r.pageUnpack, r.toolD)} |`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
