/*
 * Builds the JavaScript that installs window.__SHELL__ in a page. bridge_script copies the fixed
 * script text and puts the window label in place of the __LABEL__ marker as a JSON string literal.
 * The script posts each call as JSON text to the "orvi" message handler through send. It turns the
 * native answer back into a value with JSON.parse and reduces every failure to a string rejection.
 * It also defines window.__SHELL_EVENT__, which the native side calls with an event name and JSON
 * payload text to reach the handlers registered with listen.
 */
#include "shell/bridge_script.hpp"

#include "json/writer.hpp"

namespace orvi::shell {
namespace {

// Every call goes out as one JSON text and comes back as the JSON text of the
// answer, or as an error whose message is handed to the page as a plain string.
// Whatever goes wrong on the way, a call never throws: it rejects with a string.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.__SHELL__) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvi;
  if (!channel) return;
  var label = __LABEL__;

  function reason(e) {
    try {
      return e && typeof e.message === 'string' ? e.message : String(e);
    } catch (ignored) {
      return 'the call failed';
    }
  }
  // `build` makes the message inside the guard: arguments that cannot become
  // JSON (a BigInt, a cycle, nesting too deep) or a name that cannot become
  // text reject the call like any other failure.
  function send(build) {
    var sent;
    try {
      sent = channel.postMessage(JSON.stringify(build()));
    } catch (e) {
      return Promise.reject(reason(e));
    }
    return Promise.resolve(sent).then(
      function (text) {
        if (text === undefined || text === null) return null;
        try { return JSON.parse(text); } catch (e) { throw reason(e); }
      },
      function (e) { throw reason(e); });
  }
  function messageOptions(options) {
    if (typeof options === 'string') return { title: options };
    return options && typeof options === 'object' ? options : {};
  }
  function fileOptions(options) {
    return options && typeof options === 'object' ? options : {};
  }

  var listeners = Object.create(null);
  Object.defineProperty(window, '__SHELL_EVENT__', {
    value: function (event, payloadText) {
      var set = listeners[event];
      if (!set || set.size === 0) return;
      var payload;
      try { payload = JSON.parse(payloadText); } catch (e) { return; }
      Array.from(set).forEach(function (handler) {
        try { handler(payload); } catch (e) { console.error('[shell] listener of ' + event + ' failed:', e); }
      });
    },
    enumerable: false, writable: false, configurable: false
  });

  var shell = {
    invoke: function (command, args) {
      return send(function () {
        return { op: 'invoke', command: String(command), args: JSON.stringify(args == null ? {} : args) };
      });
    },
    listen: function (event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      var name;
      try { name = String(event); } catch (e) { return Promise.reject(reason(e)); }
      var entry = function (payload) { handler(payload); };
      (listeners[name] || (listeners[name] = new Set())).add(entry);
      return Promise.resolve(function unlisten() {
        var set = listeners[name];
        if (set) set.delete(entry);
      });
    },
    window: Object.freeze({
      label: label,
      destroy: function () { return send(function () { return { op: 'window.destroy' }; }); },
      setTitle: function (title) {
        return send(function () { return { op: 'window.setTitle', title: String(title) }; });
      },
      close: function () { return send(function () { return { op: 'window.close' }; }); }
    }),
    dialog: Object.freeze({
      open: function (options) {
        return send(function () { return { op: 'dialog.open', options: fileOptions(options) }; });
      },
      save: function (options) {
        return send(function () { return { op: 'dialog.save', options: fileOptions(options) }; });
      },
      confirm: function (message, options) {
        return send(function () {
          return { op: 'dialog.confirm', message: String(message), options: messageOptions(options) };
        });
      },
      ask: function (message, options) {
        return send(function () {
          return { op: 'dialog.ask', message: String(message), options: messageOptions(options) };
        });
      },
      message: function (message, options) {
        return send(function () {
          return { op: 'dialog.message', message: String(message), options: messageOptions(options) };
        });
      }
    }),
    opener: Object.freeze({
      openPath: function (path) { return send(function () { return { op: 'opener.openPath', path: String(path) }; }); },
      openUrl: function (url) { return send(function () { return { op: 'opener.openUrl', url: String(url) }; }); }
    })
  };
  Object.defineProperty(window, '__SHELL__', {
    value: Object.freeze(shell), enumerable: true, writable: false, configurable: false
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view label) {
  // The script returns at once if window.__SHELL__ already exists or there is no "orvi" message
  // handler, so a second injection, or a frame without the channel, gets no bridge.
  std::string out(kScript);
  const std::string_view marker = "__LABEL__";
  // The marker appears exactly once in kScript, in "var label = __LABEL__", so a single
  // find-and-replace fills it; the label main, for example, is written as "main".
  out.replace(out.find(marker), marker.size(), json::quote(label));
  // listen wraps each handler in its own entry, so one function registered twice gets two entries,
  // and each unlisten removes only the entry it created.
  return out;
}

}  // namespace orvi::shell
