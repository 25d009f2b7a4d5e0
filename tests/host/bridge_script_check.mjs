// Runs the injected bridge script in a DOM (jsdom) and checks the page-side contract: the
// window.__INSTALLER__ object, call settlement, callbacks, link hand-over, and that the script's
// drag walk takes exactly the presses the host's own decision takes. Every check runs once per
// transport: WebKit's script message handler (GTK) and a fake chrome.webview (WebView2).
//   node bridge_script_check.mjs <bridge_probe> <ui directory>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const [probe, uiDir] = process.argv.slice(2);
const require = createRequire(path.join(path.resolve(uiDir), 'package.json'));
const { JSDOM } = require('jsdom');
const TRANSPORTS = ['webkit', 'chrome.webview'];
const scripts = Object.fromEntries(
  TRANSPORTS.map((t) => [t, execFileSync(probe, ['script', t], { encoding: 'utf8' })]),
);
// The transport the check now runs with, and its script.
let transport = TRANSPORTS[0];
let script = scripts[transport];

// Where each transport's page posts to: both take one JSON text per message.
function connect(window, transportName, posted) {
  const postMessage = (m) => {
    assert.equal(typeof m, 'string', 'messages travel as JSON text');
    posted.push(JSON.parse(m));
  };
  if (transportName === 'webkit') window.webkit = { messageHandlers: { installer: { postMessage } } };
  else window.chrome = { webview: { postMessage, addEventListener() {}, removeEventListener() {} } };
}

function page(body = '') {
  const dom = new JSDOM(`<!doctype html><html><body>${body}</body></html>`, {
    url: 'file:///index.html',
    runScripts: 'outside-only',
  });
  const posted = [];
  connect(dom.window, transport, posted);
  dom.window.eval(script);
  return { window: dom.window, document: dom.window.document, posted };
}

const checks = [];
const check = (name, fn) => checks.push([name, fn]);

check("each transport's script listens only to its own way to the host", () => {
  const other = TRANSPORTS.find((t) => t !== transport);
  const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'outside-only' });
  const posted = [];
  connect(dom.window, other, posted);
  dom.window.eval(script);
  assert.equal(dom.window.__INSTALLER__, undefined);
});

check('the bridge object is frozen, labelled and not replaceable', () => {
  const { window } = page();
  const bridge = window.__INSTALLER__;
  assert.equal(bridge.label, 'main');
  assert.equal(typeof bridge.invoke, 'function');
  assert.ok(Object.isFrozen(bridge));
  window.eval(script); // a second injection keeps the first object
  assert.equal(window.__INSTALLER__, bridge);
  assert.throws(() => { window.__INSTALLER__ = null; }, TypeError);
  assert.equal(window.__INSTALLER__, bridge);
});

check('no message handler, no bridge: the page runs in preview mode', () => {
  const dom = new JSDOM('<!doctype html><body></body>', { runScripts: 'outside-only' });
  dom.window.eval(script);
  assert.equal(dom.window.__INSTALLER__, undefined);
});

check('invoke posts the call and settles from the host', async () => {
  const { window, posted } = page();
  const bridge = window.__INSTALLER__;
  const first = bridge.invoke('get_system_info');
  const second = bridge.invoke('test_connection', { endpoint: 'https://relay.test/v1', apiKey: 'sk' });
  assert.deepEqual(posted[0], { kind: 'invoke', id: 1, cmd: 'get_system_info', args: {} });
  assert.deepEqual(posted[1].args, { endpoint: 'https://relay.test/v1', apiKey: 'sk' });
  const hooks = window.__INSTALLER_HOST__;
  hooks.settle(2, false, 'Command test_connection not found');
  hooks.settle(1, true, { os: 'linux' });
  hooks.settle(1, true, 'late duplicate is ignored');
  hooks.settle(99, true, 'unknown call is ignored');
  assert.deepEqual({ ...(await first) }, { os: 'linux' });
  await assert.rejects(second, (e) => e === 'Command test_connection not found');
});

check('arguments that cannot be sent reject instead of hanging', async () => {
  const { window } = page();
  const cyclic = {};
  cyclic.self = cyclic;
  await assert.rejects(window.__INSTALLER__.invoke('x', cyclic), (e) => typeof e === 'string');
});

check('callbacks get unique numbers and stop after unregistering', () => {
  const { window } = page();
  const bridge = window.__INSTALLER__;
  const got = [];
  const a = bridge.registerCallback((v) => got.push(['a', v.index]));
  const b = bridge.registerCallback((v) => got.push(['b', v.index]));
  assert.notEqual(a, b);
  window.__INSTALLER_HOST__.runEach(a, [{ index: 0 }]);
  window.__INSTALLER_HOST__.runEach(b, [{ index: 5 }]);
  bridge.unregisterCallback(a);
  window.__INSTALLER_HOST__.runEach(a, [{ index: 1 }]);
  window.__INSTALLER_HOST__.runEach(12345, [{ index: 0 }]);
  assert.deepEqual(got, [['a', 0], ['b', 5]]);
  assert.throws(() => bridge.registerCallback('not a function'));
});

check('a batch of deliveries runs the callback once per envelope, in order', () => {
  const { window } = page();
  const bridge = window.__INSTALLER__;
  const got = [];
  let id = 0;
  id = bridge.registerCallback((v) => {
    got.push(v.index);
    if (v.index === 1) throw new Error('a failing callback does not stop the batch');
    if (v.end) bridge.unregisterCallback(id);
  });
  const thrown = [];
  window.setTimeout = (fn) => { try { fn(); } catch (e) { thrown.push(e.message); } };
  window.__INSTALLER_HOST__.runEach(id, [{ index: 0 }, { index: 1 }, { index: 2 }, { end: true, index: 3 }, { index: 4 }]);
  assert.deepEqual(got, [0, 1, 2, 3]);
  assert.deepEqual(thrown, ['a failing callback does not stop the batch']);
  window.__INSTALLER_HOST__.runEach(id, [{ index: 5 }]);
  assert.deepEqual(got, [0, 1, 2, 3]);
});

check('_blank links to the web, mail and telephone go to the host; others stay with the page', () => {
  const { window, document, posted } = page(`
    <a id="web" target="_blank" href="https://brisel.example/keys"><span id="inside">立即获取</span></a>
    <a id="mail" target="_blank" href="mailto:support@brisel.example">mail</a>
    <a id="tel" target="_blank" href="tel:4001234567">tel</a>
    <a id="same" href="https://brisel.example/">same window</a>
    <a id="ftp" target="_blank" href="ftp://brisel.example/">ftp</a>
    <a id="local" target="_blank" href="/docs">local</a>
    <a id="kept" target="_blank" href="https://brisel.example/kept">kept by the page</a>`);
  document.getElementById('kept').addEventListener('click', (e) => e.preventDefault());
  const click = (id) => {
    const event = new window.MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    document.getElementById(id).dispatchEvent(event);
    return event.defaultPrevented;
  };
  assert.equal(click('inside'), true);
  assert.equal(click('mail'), true);
  assert.equal(click('tel'), true);
  for (const id of ['same', 'ftp', 'local']) assert.equal(click(id), false, id);
  click('kept');
  assert.deepEqual(posted.map((m) => [m.kind, m.url]), [
    ['open', 'https://brisel.example/keys'],
    ['open', 'mailto:support@brisel.example'],
    ['open', 'tel:4001234567'],
  ]);
});

// Each case: markup and the id of the element pressed.
const DRAG_CASES = [
  ['<div id="t" data-installer-drag-region></div>', 't'],
  ['<div id="t" data-installer-drag-region="true"></div>', 't'],
  ['<div data-installer-drag-region><span id="t">title</span></div>', 't'],
  ['<header data-installer-drag-region="deep"><p><span id="t">title</span></p></header>', 't'],
  ['<header data-installer-drag-region="deep"><button id="t">x</button></header>', 't'],
  ['<header data-installer-drag-region="deep"><button><svg><path id="t"/></svg></button></header>', 't'],
  ['<header><button id="t" data-installer-drag-region>x</button></header>', 't'],
  ['<header data-installer-drag-region="deep"><div data-installer-drag-region="false"><span id="t">x</span></div></header>', 't'],
  ['<header data-installer-drag-region="deep"><div id="t" data-installer-drag-region="yes"></div></header>', 't'],
  ['<header data-installer-drag-region><div data-installer-drag-region="deep"><span id="t">x</span></div></header>', 't'],
  ['<div><span id="t">plain</span></div>', 't'],
  ['<header data-installer-drag-region="deep"><a id="t" href="https://x.example">l</a></header>', 't'],
  ['<header data-installer-drag-region="deep"><a id="t">anchor without href</a></header>', 't'],
  ['<header data-installer-drag-region="deep"><input id="t"></header>', 't'],
  ['<header data-installer-drag-region="deep"><label id="t">l</label></header>', 't'],
  ['<header data-installer-drag-region="deep"><details><summary id="t">s</summary></details></header>', 't'],
  ['<header data-installer-drag-region="deep"><div id="t" tabindex="0">f</div></header>', 't'],
  ['<header data-installer-drag-region="deep"><div id="t" tabindex="-1">f</div></header>', 't'],
  ['<header data-installer-drag-region="deep"><div id="t" tabindex="x">f</div></header>', 't'],
  ['<header data-installer-drag-region="deep"><div id="t" role="button">b</div></header>', 't'],
  ['<header data-installer-drag-region="deep"><li id="t" role="option">o</li></header>', 't'],
  ['<header data-installer-drag-region="deep"><h1 id="t" role="heading">h</h1></header>', 't'],
];

// The chain the host would see for a press, described the same way as the script describes it.
function fullChain(target) {
  const chain = [];
  for (let el = target; el; el = el.parentElement)
    chain.push({
      tag: el.localName,
      mark: el.getAttribute('data-installer-drag-region'),
      href: el.hasAttribute('href'),
      editable: false,
      tabIndex: el.getAttribute('tabindex'),
      role: el.getAttribute('role'),
    });
  return chain;
}

check('the script drags exactly when the host decides it is a drag', () => {
  const results = DRAG_CASES.map(([markup, id]) => {
    const { window, document, posted } = page(markup);
    const target = document.getElementById(id);
    const seen = [];
    window.addEventListener('mousedown', () => seen.push('page'));
    const event = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 });
    target.dispatchEvent(event);
    const dragged = posted.filter((m) => m.kind === 'drag');
    assert.equal(dragged.length, event.defaultPrevented ? 1 : 0, markup);
    // A drag is kept from the page; anything else reaches it.
    assert.equal(seen.length, event.defaultPrevented ? 0 : 1, markup);
    if (dragged.length) assert.deepEqual([dragged[0].button, dragged[0].clicks], [0, 1]);
    return { markup, script: event.defaultPrevented, chain: fullChain(target), posted: dragged[0]?.chain };
  });
  const chains = results.map((r) => r.chain).concat(results.filter((r) => r.posted).map((r) => r.posted));
  const decisions = JSON.parse(execFileSync(probe, ['decide'], { input: JSON.stringify(chains), encoding: 'utf8' }));
  results.forEach((r, i) => assert.equal(r.script, decisions[i], `script and host differ for ${r.markup}`));
  // The chain the script sends is enough for the host to reach the same decision.
  decisions.slice(results.length).forEach((d) => assert.equal(d, true));
  assert.ok(results.some((r) => r.script) && results.some((r) => !r.script));
});

check('only the primary button with one or two clicks is considered', () => {
  const { window, document, posted } = page('<div id="t" data-installer-drag-region></div>');
  for (const [button, detail] of [[0, 2], [1, 1], [2, 1], [0, 3], [0, 0]]) {
    document.getElementById('t').dispatchEvent(
      new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button, detail }));
  }
  assert.deepEqual(posted.map((m) => [m.button, m.clicks]), [[0, 2]]);
});

let failed = 0;
for (const each of TRANSPORTS) {
  transport = each;
  script = scripts[each];
  for (const [name, fn] of checks) {
    try {
      await fn();
      console.log(`ok   [${each}] ${name}`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL [${each}] ${name}\n${error.stack ?? error}`);
    }
  }
}
process.exit(failed ? 1 : 0);
