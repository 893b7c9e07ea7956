// SPDX-License-Identifier: MIT
// What the web tests share: where the build, the tool and the corpus are, and the tool's own
// output for each corpus file, made by running it (the tool is the reference for every byte).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { execFileSync } = require('child_process');

const repo = path.resolve(__dirname, '..', '..');
const webBuild = process.env.VINTU_WEB_BUILD || path.join(repo, 'build', 'web', 'web');
const corpusDir = process.env.VINTU_CORPUS || path.join(repo, 'tests', 'corpus');

function findTool() {
  const candidates = process.env.VINTU_TOOL
    ? [process.env.VINTU_TOOL]
    : ['ci', 'release', 'debug'].map((preset) => path.join(repo, 'build', preset, 'tool', 'vintu'));
  const found = candidates.find((candidate) => fs.existsSync(candidate));
  if (!found) throw new Error(`no vintu tool at ${candidates.join(' or ')}; set VINTU_TOOL`);
  return found;
}

// A scratch folder removed when the process ends.
function scratch(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The corpus as the tool sees it: for each file, its bytes and the bytes `vintu e` writes.
function corpusWithToolOutput() {
  const tool = findTool();
  const dir = scratch('vintu-web-tool-');
  return fs.readdirSync(corpusDir).sort().map((name) => {
    const input = path.join(corpusDir, name);
    const packedPath = path.join(dir, `${name}.v`);
    execFileSync(tool, ['e', input, packedPath], { stdio: ['ignore', 'ignore', 'inherit'] });
    return {
      name,
      path: input,
      packedPath,
      bytes: new Uint8Array(fs.readFileSync(input)),
      packed: new Uint8Array(fs.readFileSync(packedPath)),
    };
  });
}

// Runs the tool on bytes of our own (`e` or `d`) and returns what it wrote.
function runTool(mode, bytes) {
  const dir = scratch('vintu-web-run-');
  fs.writeFileSync(path.join(dir, 'in'), bytes);
  execFileSync(findTool(), [mode, path.join(dir, 'in'), path.join(dir, 'out')],
               { stdio: ['ignore', 'ignore', 'inherit'] });
  return new Uint8Array(fs.readFileSync(path.join(dir, 'out')));
}

module.exports = { repo, webBuild, corpusDir, findTool, scratch, corpusWithToolOutput, runTool };
