// Holds the page's command contract (ui/src/commands.ts, with the records of ui/src/wizard.ts)
// against the host's own argument tables and record fields, as command_contract_probe prints them:
// the same commands, the same arguments in decoding order with the same types, the same record
// fields in writing order, and the same step and status names. Then, for each transport of the
// bridge script (WebKit's message handler and WebView2's chrome.webview), every command called
// through the page's invoke with values of its declared types must reach the host as the same text
// and be taken by the host's decoder and router.
//   node command_contract_check.mjs <command_contract_probe> <ui directory>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [probe, uiDir] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(uiDir), 'package.json'));
const ts = require('typescript');
const native = JSON.parse(execFileSync(probe, { encoding: 'utf8' }));

const file = path.join(path.resolve(uiDir), 'src', 'commands.ts');
const program = ts.createProgram([file], {
  strict: true,
  target: ts.ScriptTarget.ES2022,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  skipLibCheck: true,
  noEmit: true,
  types: [],
});
const checker = program.getTypeChecker();

function exported(sourceFile, name) {
  const module = checker.getSymbolAtLocation(program.getSourceFile(sourceFile));
  const symbol = checker.getExportsOfModule(module).find((s) => s.name === name);
  assert.ok(symbol, `${path.basename(sourceFile)} exports no ${name}`);
  return checker.getDeclaredTypeOfSymbol(symbol);
}

const member = (type, name) => checker.getTypeOfSymbol(checker.getPropertyOfType(type, name));

// The JSON type names the host's writer uses: "string", "number", "boolean", "null", and
// "channel" for a progress channel, "object" for a record within a record (its fields are held
// against the host's as a record of their own); a union is its names, sorted, joined by "|".
function jsonTypes(type) {
  const names = new Set();
  for (const part of type.isUnion() ? type.types : [type]) {
    const flags = part.flags;
    if (flags & (ts.TypeFlags.String | ts.TypeFlags.StringLiteral)) names.add('string');
    else if (flags & (ts.TypeFlags.Number | ts.TypeFlags.NumberLiteral)) names.add('number');
    else if (flags & (ts.TypeFlags.Boolean | ts.TypeFlags.BooleanLiteral)) names.add('boolean');
    else if (flags & ts.TypeFlags.Null) names.add('null');
    else if (part.getSymbol()?.name === 'Channel') names.add('channel');
    else if (flags & ts.TypeFlags.Object) names.add('object');
    else names.add(checker.typeToString(part));
  }
  return [...names].sort().join('|');
}

const fieldsOf = (type) =>
  checker.getPropertiesOfType(type).map((p) => [p.name, jsonTypes(checker.getTypeOfSymbol(p))]);
const literals = (type) => (type.isUnion() ? type.types : [type]).map((t) => t.value).sort();

const commands = exported(file, 'Commands');
const page = Object.fromEntries(
  checker.getPropertiesOfType(commands).map((c) => [c.name, fieldsOf(member(checker.getTypeOfSymbol(c), 'args'))]),
);
assert.deepEqual(page, native.commands, 'the commands and their arguments differ between the page and the host');

const wizard = path.join(path.resolve(uiDir), 'src', 'wizard.ts');
for (const [name, fields] of Object.entries(native.records)) {
  assert.deepEqual(fieldsOf(exported(wizard, name)), fields, `the fields of ${name} differ`);
}
assert.deepEqual(literals(exported(wizard, 'StepId')), [...native.steps].sort(), 'the step names differ');
assert.deepEqual(literals(exported(wizard, 'StepStatus')), [...native.statuses].sort(), 'the status names differ');

const { JSDOM } = require('jsdom');
const SAMPLES = { string: 'text', boolean: true, number: 1 };
function posted(transport) {
  const script = execFileSync(probe, ['script', transport], { encoding: 'utf8' });
  const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'outside-only' });
  const texts = [];
  const postMessage = (text) => texts.push(text);
  if (transport === 'webkit') dom.window.webkit = { messageHandlers: { installer: { postMessage } } };
  else dom.window.chrome = { webview: { postMessage } };
  dom.window.eval(script);
  const bridge = dom.window.__INSTALLER__;
  assert.ok(bridge, `no bridge over ${transport}`);
  for (const [command, table] of Object.entries(page)) {
    const args = {};
    for (const [name, type] of table) {
      args[name] = type === 'channel' ? `__CHANNEL__:${bridge.registerCallback(() => {})}` : SAMPLES[type];
    }
    bridge.invoke(command, args);
  }
  return texts;
}
const transports = ['webkit', 'chrome.webview'];
const sent = transports.map(posted);
assert.deepEqual(sent[1], sent[0], 'the two transports send different texts');
const verdicts = JSON.parse(execFileSync(probe, ['route'], { input: JSON.stringify(sent[0]), encoding: 'utf8' }));
assert.deepEqual(verdicts, sent[0].map(() => 'ok'), `the host refuses calls the page sends: ${verdicts}`);

const records = Object.keys(native.records).length;
console.log(
  `command contract: ${Object.keys(page).length} commands and ${records} records agree; ` +
    `every command reaches the host over ${transports.join(' and ')}`,
);
