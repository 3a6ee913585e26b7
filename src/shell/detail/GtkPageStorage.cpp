#include "shell/detail/GtkPageStorage.h"

#include <nlohmann/json.hpp>

#include <webkit2/webkit2.h>

namespace lumo::shell::detail {

namespace {

// Run in every page before its own scripts. A page whose origin has nothing stored yet in this
// run (the first page of the run) starts from what the last run left; from then on each change of
// the local storage sends all of it to the shell, which keeps it for the next run.
constexpr const char* kPageStorageScript = R"js((function (saved) {
  var store;
  try { store = window.localStorage; } catch (error) { return; }
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!store || !handlers || !handlers.lumoStorage) return;
  var proto = Object.getPrototypeOf(store);
  var setItem = proto.setItem, removeItem = proto.removeItem, clear = proto.clear;
  if (store.length === 0) {
    var items = JSON.parse(saved);
    for (var key in items)
      if (Object.prototype.hasOwnProperty.call(items, key) && typeof items[key] === 'string')
        setItem.call(store, key, items[key]);
  }
  function tell() {
    var all = {};
    for (var i = 0; i < store.length; i++) {
      var name = store.key(i);
      all[name] = store.getItem(name);
    }
    handlers.lumoStorage.postMessage(JSON.stringify(all));
  }
  proto.setItem = function (name, value) { var r = setItem.call(this, name, value); if (this === store) tell(); return r; };
  proto.removeItem = function (name) { var r = removeItem.call(this, name); if (this === store) tell(); return r; };
  proto.clear = function () { var r = clear.call(this); if (this === store) tell(); return r; };
})()js";

}  // namespace

WebKitUserContentManager* page_storage_content(const std::string& saved, WindowEvents& events) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The saved items reach the script as one string literal (ASCII, every quote escaped), parsed
  // there: nothing in them can end the literal and run as code.
  const std::string script =
      std::string(kPageStorageScript) +
      nlohmann::json(saved).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  g_signal_connect(content, "script-message-received::lumoStorage",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     static_cast<WindowEvents*>(data)->page_storage_changed(text ? text : "");
                     g_free(text);
                   }),
                   &events);
  webkit_user_content_manager_register_script_message_handler(content, "lumoStorage");
  return content;
}

}  // namespace lumo::shell::detail
