#!/usr/bin/env node
// Fails, naming each finding, when Ruff finds fault with the Python files given (all tracked *.py
// outside the check's own samples when none are given), under the settings of ruff.toml. Ruff runs
// as its WebAssembly build from the page's npm packages, since Debian 12 ships no Ruff.
// Usage: check_python.mjs <ruff.toml> [file.py...]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const [configPath, ...given] = process.argv.slice(2);
if (!configPath) {
  console.error('usage: check_python.mjs <ruff.toml> [file.py...]');
  process.exit(2);
}

// The part of TOML that ruff.toml uses: comment lines, [table] headers and `key = value` with a JSON
// value, which may run over several lines. Anything else is refused: no setting is silently dropped.
function readSettings(path) {
  const settings = {};
  let table = settings;
  let key = null;
  let text = '';
  let start = 0;
  readFileSync(path, 'utf8')
    .split('\n')
    .forEach((raw, index) => {
      const line = raw.trim();
      if (line.startsWith('#') || (key === null && line === '')) return;
      if (key === null) {
        const header = /^\[([\w.-]+)\]$/.exec(line);
        if (header) {
          table = settings;
          for (const name of header[1].split('.')) table = table[name] ??= {};
          return;
        }
        const entry = /^([\w-]+)\s*=\s*(.*)$/.exec(line);
        if (!entry) throw new Error(`${path}:${index + 1}: neither a [table] nor a key = value line`);
        [key, text, start] = [entry[1], entry[2], index + 1];
      } else {
        text += `\n${line}`;
      }
      try {
        table[key] = JSON.parse(text.replace(/,(\s*)\]/g, '$1]'));
        key = null;
      } catch {
        // An array goes on over the next lines.
      }
    });
  if (key !== null) throw new Error(`${path}:${start}: the value of ${key} is not in JSON form`);
  return settings;
}

const require = createRequire(join(root, 'ui', 'package.json'));
const ruff = require('@astral-sh/ruff-wasm-nodejs');
let settings;
try {
  settings = readSettings(configPath);
} catch (error) {
  console.error(`check_python: ${error.message}`);
  process.exit(2);
}
const workspace = new ruff.Workspace(settings, ruff.PositionEncoding.Utf32);

const files = given.length
  ? given
  : execFileSync('git', ['ls-files', '*.py', ':(exclude)tests/hygiene/*_sample/*'], { cwd: root, encoding: 'utf8' })
      .split('\n')
      .filter(Boolean)
      .map((file) => join(root, file));
if (files.length === 0) {
  console.error('check_python: no Python files found');
  process.exit(1);
}

let findings = 0;
for (const file of files) {
  for (const d of workspace.check(readFileSync(file, 'utf8'))) {
    findings += 1;
    const where = `${relative(process.cwd(), file)}:${d.start_location.row}:${d.start_location.column}`;
    console.log(`${where}: ${d.code ?? 'syntax'} ${d.message}`);
  }
}
if (findings > 0) {
  console.error(`check_python: ${findings} finding(s) by Ruff ${ruff.Workspace.version()}`);
  process.exit(1);
}
console.log(`check_python: ${files.length} files clean under Ruff ${ruff.Workspace.version()}`);
