/*
 * Builds the JavaScript the host evaluates in the page: one script that installs the bridge and
 * short ones that call into it later. The installed part keeps pending calls and registered
 * callbacks in two maps, each numbered from 1. A call stores its promise functions, then posts
 * JSON text to the host; the text from settle_call_script finds them again by id, and the text
 * from run_callback_each_script does the same for a callback. The install script must have run
 * first, because the other two use the object it defines under PAGE_HOOKS.
 */
#include "host/core/bridge_script.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "host/core/drag_region.hpp"

namespace host {

namespace {

// The page side. `config` is filled in with the JSON writer. Messages to the host are JSON text:
//   {kind:"invoke", id, cmd, args}   a command call; the host answers through settle()
//   {kind:"drag", button, clicks, chain}   a press on a drag handle, already kept from the page
//   {kind:"open", url}               a _blank link to open in the desktop's default handler
constexpr std::string_view SCRIPT = R"JS((function () {
  'use strict';
  if (window.__INSTALLER__) return;
  var config = @CONFIG@;
  // The page's way to the host: WebKit's script message handler or WebView2's chrome.webview.
  var channel = null;
  if (config.transport === 'chrome.webview') {
    channel = window.chrome && window.chrome.webview;
  } else {
    var handlers = window.webkit && window.webkit.messageHandlers;
    channel = handlers && handlers[config.handler];
  }
  if (!channel || typeof channel.postMessage !== 'function') return;
  function post(message) { channel.postMessage(JSON.stringify(message)); }
  function later(error) { setTimeout(function () { throw error; }, 0); }

  var calls = new Map();
  var callbacks = new Map();
  var nextCall = 1;
  var nextCallback = 1;

  Object.defineProperty(window, config.hooks, {
    value: Object.freeze({
      settle: function (id, ok, value) {
        var call = calls.get(id);
        if (!call) return;
        calls.delete(id);
        (ok ? call.resolve : call.reject)(value);
      },
      // Several deliveries to one callback, in order, one call each; a callback unregistered
      // by one of them gets none of the rest.
      runEach: function (id, values) {
        for (var i = 0; i < values.length; i++) {
          var fn = callbacks.get(id);
          if (!fn) return;
          try { fn(values[i]); } catch (error) { later(error); }
        }
      }
    })
  });

  Object.defineProperty(window, '__INSTALLER__', {
    enumerable: true,
    value: Object.freeze({
      label: config.label,
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = nextCall++;
          calls.set(id, { resolve: resolve, reject: reject });
          try {
            post({ kind: 'invoke', id: id, cmd: String(cmd), args: args === undefined ? {} : args });
          } catch (error) {
            calls.delete(id);
            reject(String(error));
          }
        });
      },
      registerCallback: function (fn) {
        if (typeof fn !== 'function') throw new TypeError('registerCallback expects a function');
        var id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      },
      unregisterCallback: function (id) { callbacks.delete(id); }
    })
  });

  // Drag handles. The same rules are applied again by the host before the window moves.
  var clickableTags = new Set(config.clickableTags);
  var clickableRoles = new Set(config.clickableRoles);
  function describe(el) {
    return {
      tag: el.localName,
      mark: el.getAttribute(config.dragAttribute),
      href: el.hasAttribute('href'),
      editable: !!el.isContentEditable,
      tabIndex: el.getAttribute('tabindex'),
      role: el.getAttribute('role')
    };
  }
  function clickable(d) {
    if (d.tag === 'a' || d.tag === 'area') return d.href;
    if (clickableTags.has(d.tag) || d.editable) return true;
    if (d.tabIndex !== null) {
      var n = parseInt(d.tabIndex, 10);
      if (!isNaN(n) && n !== -1) return true;
    }
    return d.role !== null && clickableRoles.has(d.role);
  }
  function dragChain(target) {
    var chain = [];
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var d = describe(el);
      chain.push(d);
      if (d.mark === null) {
        if (clickable(d)) return null;
        continue;
      }
      if (d.mark === 'deep') return chain;
      if (d.mark === '' || d.mark === 'true') return el === target ? chain : null;
      return null;
    }
    return null;
  }
  window.addEventListener('mousedown', function (event) {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    var chain = dragChain(event.target);
    if (!chain) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    post({ kind: 'drag', button: event.button, clicks: event.detail, chain: chain });
  }, true);

  // Links with target _blank to the web, mail or telephone go to the desktop's default handler.
  var external = ['http://', 'https://', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    var link = event.target.closest('a[href], area[href]');
    if (!link || link.target !== '_blank') return;
    var url = link.href;
    if (!external.some(function (prefix) { return url.indexOf(prefix) === 0; })) return;
    event.preventDefault();
    post({ kind: 'open', url: url });
  });
})();
)JS";

}  // namespace

// JSON text is a JavaScript expression; invalid UTF-8 in a value is replaced rather than thrown on.
std::string script_json(const nlohmann::ordered_json& value) {
  // Indent -1 gives compact text on one line, and false leaves non-ASCII characters unescaped. The
  // default error handler would throw on a bad byte; replace writes U+FFFD instead, so one damaged
  // log line cannot stop a delivery.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string_view transport_name(PageTransport transport) {
  // The script compares its transport with this exact "chrome.webview" and treats any other text
  // as WebKit, so the two spellings must change together.
  return transport == PageTransport::ChromeWebView ? "chrome.webview" : "webkit";
}

// The result may run more than once in the same document: it returns at once when
// window.__INSTALLER__ exists. It also installs nothing when the chosen transport offers no
// postMessage, so the page then has no bridge object at all.
std::string bridge_script(std::string_view window_label, PageTransport transport) {
  // The script reads these members by name as config.label, config.hooks and so on, so a key
  // renamed here must be renamed there too. The drag attribute and the clickable lists come from
  // the host's own drag rules, which keeps the page's walk in step with the host's check.
  nlohmann::json config = {
      {"label", window_label},
      {"transport", transport_name(transport)},
      {"handler", MESSAGE_HANDLER},
      {"hooks", PAGE_HOOKS},
      {"dragAttribute", DRAG_REGION_ATTRIBUTE},
      {"clickableTags", clickable_tags()},
      {"clickableRoles", clickable_roles()},
  };
  std::string script(SCRIPT);
  const std::string placeholder = "@CONFIG@";
  // The placeholder stands unquoted after "var config =", so the JSON object becomes a JavaScript
  // object literal. Only the first occurrence is replaced, and it has to exist: with npos, replace
  // would throw. This dump() is the strict one, so window_label must be valid UTF-8.
  script.replace(script.find(placeholder), placeholder.size(), config.dump());
  return script;
}

// Call 7 resolved with true gives window.__INSTALLER_HOST__.settle(7,true,true); and rejected with
// the text no it gives settle(7,false,"no"). The page forgets a call once it is settled, so a
// second settlement of the same id does nothing.
std::string settle_call_script(std::uint64_t id, Settlement settlement, const nlohmann::ordered_json& value) {
  const bool ok = settlement == Settlement::resolve;
  return "window." + std::string(PAGE_HOOKS) + ".settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         script_json(value) + ");";
}

// Callback 3 with the values {"a":1} and 2 gives window.__INSTALLER_HOST__.runEach(3,[{"a":1},2]);
// and an empty span gives an empty array, which runs nothing. If the callback throws on one value,
// the page rethrows from a timer and still delivers the rest.
std::string run_callback_each_script(std::uint32_t callback, std::span<const std::string> values) {
  // The fixed text and a callback number of up to ten digits take at most 49 characters, so 64
  // covers them. Each value adds its own length and one for a comma, which lets the whole batch be
  // built in one allocation.
  std::size_t size = 64;
  for (const auto& value : values) size += value.size() + 1;
  std::string script;
  script.reserve(size);
  script += "window.";
  script += PAGE_HOOKS;
  script += ".runEach(";
  script += std::to_string(callback);
  script += ",[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) script += ',';
    // Inserted as it stands, without quoting or escaping: a raw string here would become code, so
    // the caller must have passed it through script_json.
    script += values[i];
  }
  script += "]);";
  return script;
}

}  // namespace host
