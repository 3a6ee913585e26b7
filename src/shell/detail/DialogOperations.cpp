/*
 * Reads a page's JSON arguments into a DialogRequest, and later turns the DialogChoice made for it
 * into JSON text. The same request goes through both steps: the kind and the multiple flag set
 * while reading decide the form of the answer. No state is kept between the two calls.
 */
#include "shell/detail/DialogOperations.h"

#include "base/JsonTree.h"
#include "base/JsonWriter.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumo::shell::detail {

namespace {

using Json = nlohmann::ordered_json;

// Malformed parts are skipped, not reported: extensions of ["png", "", 7] leave just "png".
std::vector<DialogFilter> filters_arg(const Json& args) {
  std::vector<DialogFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return filters;
  for (const Json& entry : *it) {
    if (!entry.is_object()) continue;
    DialogFilter filter{base::string_or_empty(entry, "name"), {}};
    if (auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array())
      for (const Json& extension : *extensions)
        if (extension.is_string() && !extension.get<std::string>().empty())
          filter.extensions.push_back(extension.get<std::string>());
    // A filter left with no extension is dropped whole, even when it has a name.
    if (!filter.extensions.empty()) filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

Result<DialogRequest> read_dialog_request(std::string_view operation, const records::JsonValue& value) {
  // Static, so the reference below stays valid; arguments that are no object read as an empty one,
  // and an open without arguments still makes a request.
  static const Json kNoArgs = Json::object();
  const Json& args = value.get().is_object() ? value.get() : kNoArgs;
  DialogRequest request;
  request.title = base::string_or_empty(args, "title");
  if (operation == "open" || operation == "save") {
    request.kind = operation == "open" ? DialogKind::Open : DialogKind::Save;
    request.default_path = base::string_or_empty(args, "defaultPath");
    request.filters = filters_arg(args);
    if (request.kind == DialogKind::Save) request.typed_path = base::string_or_empty(args, "typedPath");
    if (request.kind == DialogKind::Open) {
      request.directory = base::bool_or(args, "directory", false);
      request.multiple = base::bool_or(args, "multiple", false);
    }
    return request;
  }
  if (operation == "message") {
    request.kind = DialogKind::Message;
    request.message = base::string_or_empty(args, "message");
    if (request.message.empty()) return Error("the message has no text");
    request.look = base::string_or_empty(args, "kind");
    request.ok_label = base::string_or_empty(args, "okLabel");
    request.cancel_label = base::string_or_empty(args, "cancelLabel");
    return request;
  }
  return Error(fmt::format("plugin:dialog|{} is not available in this shell", operation));
}

Result<JsonText> dialog_answer(const DialogRequest& request, Result<DialogChoice> choice) {
  // A failed dialog passes its error on before the choice is dereferenced.
  if (!choice) return std::move(choice).error();
  if (request.kind == DialogKind::Message) return JsonText{choice->accepted ? "true" : "false"};
  // Accepting without a path counts as cancelling, which also keeps front() below off an empty
  // list.
  if (!choice->accepted || choice->paths.empty()) return JsonText::null();
  std::string out;
  if (request.kind == DialogKind::Open && request.multiple) {
    out = "[";
    for (const std::string& path : choice->paths) {
      // Past the first path, out is longer than its "[": a and b give ["a","b"], and a single path
      // still gives a list.
      if (out.size() > 1) out += ',';
      base::append_json_string(out, path);
    }
    out += ']';
  } else {
    base::append_json_string(out, choice->paths.front());
  }
  return JsonText{std::move(out)};
}

}  // namespace lumo::shell::detail
