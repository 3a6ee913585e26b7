#include "records/ActivityItem.h"

#include "base/JsonTree.h"
#include "records/RecordWriter.h"

#include <nlohmann/json.hpp>

namespace lumo::records {

template <>
struct RecordKeys<PlanItem> {
  static constexpr std::string_view name = "PlanItem";
  static constexpr auto fields =
      std::make_tuple(key("content", &PlanItem::content), key("status", &PlanItem::status),
                      key("priority", &PlanItem::priority));
};
template <>
struct RecordKeys<AcpText> {
  static constexpr auto fields = std::make_tuple(key("text", &AcpText::text));
};
template <>
struct RecordKeys<AcpThought> {
  static constexpr auto fields = std::make_tuple(key("text", &AcpThought::text));
};
template <>
struct RecordKeys<AcpTool> {
  static constexpr auto fields = std::make_tuple(
      key("id", &AcpTool::id), key("title", &AcpTool::title), key("tool_kind", &AcpTool::tool_kind),
      key("status", &AcpTool::status), key("output", &AcpTool::output));
};
template <>
struct RecordKeys<AcpPlan> {
  static constexpr auto fields = std::make_tuple(key("items", &AcpPlan::items));
};
template <>
struct RecordKeys<AcpPermission> {
  static constexpr auto fields =
      std::make_tuple(key("title", &AcpPermission::title), key("decision", &AcpPermission::decision));
};
template <>
struct RecordKeys<AcpDone> {
  static constexpr auto fields = std::make_tuple();
};
template <>
struct RecordKeys<AcpCommands> {
  static constexpr auto fields = std::make_tuple(key("list", &AcpCommands::list));
};
template <>
struct RecordKeys<AcpContext> {
  static constexpr auto fields = std::make_tuple(
      key("used", &AcpContext::used), key("size", &AcpContext::size), key("cost", &AcpContext::cost));
};
template <>
struct RecordKeys<AcpCompacted> {
  static constexpr auto fields =
      std::make_tuple(key("before", &AcpCompacted::before), key("after", &AcpCompacted::after));
};
template <>
struct RecordKeys<AcpUser> {
  static constexpr auto fields = std::make_tuple(key("text", &AcpUser::text));
};
template <>
struct RecordKeys<AcpSub> {
  static constexpr auto fields = std::make_tuple(
      key("id", &AcpSub::id), key("sub_type", &AcpSub::sub_type), key("task", &AcpSub::task),
      key("status", &AcpSub::status), key("result", &AcpSub::result), key("ended", &AcpSub::ended));
};
template <>
struct RecordKeys<AcpSubStep> {
  static constexpr auto fields =
      std::make_tuple(key("parent", &AcpSubStep::parent), key("id", &AcpSubStep::id),
                      key("title", &AcpSubStep::title), key("tool_kind", &AcpSubStep::tool_kind),
                      key("status", &AcpSubStep::status), key("output", &AcpSubStep::output));
};
template <>
struct RecordKeys<AcpSubText> {
  static constexpr auto fields =
      std::make_tuple(key("parent", &AcpSubText::parent), key("text", &AcpSubText::text));
};
template <>
struct RecordKeys<AcpSession> {
  static constexpr auto fields = std::make_tuple(key("id", &AcpSession::id));
};
template <>
struct RecordKeys<AcpNotice> {
  static constexpr auto fields = std::make_tuple(key("text", &AcpNotice::text));
};

template <>
struct RecordKeys<AcpRetry> {
  static constexpr auto fields =
      std::make_tuple(key("attempt", &AcpRetry::attempt), key("max", &AcpRetry::max), key("error", &AcpRetry::error),
                      key("http_status", &AcpRetry::http_status), key("delay_ms", &AcpRetry::delay_ms));
};

template <class Item>
static void write_item(JsonWriter& w, const Item& item) {
  w.begin_object();
  w.key("kind");
  w.string(Item::kind);
  detail::write_members(w, item);
  w.end_object();
}

std::string acp_event_text(const AcpEvent& event) {
  JsonWriter w;
  std::visit([&](const auto& item) { write_item(w, item); }, event);
  return w.take();
}

nlohmann::ordered_json acp_event_to_value(const AcpEvent& event) {
  auto value = base::parse_json(acp_event_text(event));
  return value ? std::move(*value) : nlohmann::ordered_json();
}

nlohmann::ordered_json plan_item_to_value(const PlanItem& item) {
  return to_json_value(item);
}

}  // namespace lumo::records
