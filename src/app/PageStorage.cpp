#include "app/PageStorage.h"

#include "base/JsonTree.h"
#include "base/Log.h"
#include "platform/AtomicWrite.h"
#include "platform/JsonFile.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace lumo::app {

namespace {

constexpr std::string_view kFileName = "page-storage.json";

bool strings_only(const nlohmann::ordered_json& value) {
  return value.is_object() && std::all_of(value.begin(), value.end(), [](const auto& item) { return item.is_string(); });
}

}  // namespace

std::string PageStorage::saved() {
  std::optional<std::filesystem::path> root = m_data.root();
  if (!root) return "{}";
  auto read = platform::read_json_file(*root / kFileName, platform::JsonShape::Object, m_data.clock(), m_data.log());
  if (!read) {
    m_data.log().line(fmt::format("[lumo] the pages' saved storage: {}", read.error().message()));
    return "{}";
  }
  if (!*read || !strings_only(**read)) return "{}";
  std::lock_guard lock(m_mutex);
  m_written = base::compact_json(**read);
  return m_written;
}

void PageStorage::keep(std::string_view storage) {
  std::optional<std::filesystem::path> root = m_data.root();
  if (!root) return;
  auto parsed = storage.size() <= kMaxBytes ? base::parse_json(storage) : Result<nlohmann::ordered_json>(Error("too large"));
  if (!parsed || !strings_only(*parsed)) {
    m_data.log().line("[lumo] a page's storage was not kept: it is not a list of texts under a megabyte");
    return;
  }
  std::string text = base::compact_json(*parsed);
  std::lock_guard lock(m_mutex);
  if (text == m_written) return;
  // What the user arranged, nothing a power loss would make the user miss much: left to the
  // system to write out.
  auto written = platform::write_file_atomic(*root / kFileName, text, platform::WriteAccess::Private,
                                             platform::Durability::Buffered, m_data.clock(), m_data.log());
  if (!written) {
    m_data.log().line(fmt::format("[lumo] the pages' storage was not kept: {}", written.error().message()));
    return;
  }
  m_written = std::move(text);
}

}  // namespace lumo::app
