/*
 * Keeps a chat's returned requests in its folder and hands them out again. keep_returned_requests
 * appends to the list, while take_kept_returned_requests reads it, empties it and then removes the
 * file. Both change the file through platform::update_json_file with an array as its shape.
 */
#include "store/ReturnedRequests.h"

#include "platform/DataFolder.h"
#include "platform/JsonFile.h"
#include "store/ChatFolders.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace lumo::store {

namespace {

constexpr std::string_view kReturnedFile = "returned.json";

}  // namespace

Result<void> keep_returned_requests(const platform::DataFolder& data, std::string_view project_folder,
                                    std::string_view sid,
                                    const std::vector<records::QueuedRequest>& requests) {
  // Nothing to add leaves the disk untouched, so no empty list is made.
  if (requests.empty()) return {};
  const auto folder = chat_folder_path(data, project_folder, sid);
  std::error_code ec;
  // A chat whose folder is gone (deleted meanwhile) keeps nothing.
  if (!folder || !std::filesystem::is_directory(*folder, ec)) return {};
  // The false turns off parse exceptions: text that does not parse would give a discarded value
  // instead of a throw.
  const nlohmann::ordered_json added =
      nlohmann::ordered_json::parse(records::queued_request_list_reply(requests), nullptr, false);
  return platform::update_json_file(
      *folder / kReturnedFile, platform::JsonShape::Array,
      [&](nlohmann::ordered_json& kept) -> Result<void> {
        // Pushed one by one to keep the list flat: [a] with [b, c] added becomes [a, b, c], not
        // [a, [b, c]].
        for (const auto& request : added)
          kept.push_back(request);
        return {};
      },
      data.clock(), data.log());
}

std::vector<records::QueuedRequest> take_kept_returned_requests(const platform::DataFolder& data,
                                                                std::string_view project_folder,
                                                                std::string_view sid) {
  const auto folder = chat_folder_path(data, project_folder, sid);
  if (!folder) return {};
  const std::filesystem::path path = *folder / kReturnedFile;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  std::vector<records::QueuedRequest> taken;
  auto took = platform::update_json_file(
      path, platform::JsonShape::Array,
      [&](nlohmann::ordered_json& kept) -> Result<void> {
        platform::read_list_elements(
            kept, kReturnedFile, "request",
            [&](const std::string& one) -> Result<void> {
              // TRY returns the error before the loop begins, so an element that does not read
              // adds nothing to taken.
              for (records::QueuedRequest& request : TRY(records::read_queued_request_list(one)))
                taken.push_back(std::move(request));
              return {};
            },
            data.log());
        // Emptied in the same update that reads it, so requests already handed out do not come
        // back if removing the file fails later.
        kept = nlohmann::ordered_json::array();
        return {};
      },
      data.clock(), data.log());
  // taken may be filled by now, but it is dropped: the file may still hold the same requests, and
  // handing them out here could deliver them twice.
  if (!took) {
    data.log().line(fmt::format("[lumo] {}: the requests kept at the quit couldn't be taken: {}", sid,
                                took.error().message()));
    return {};
  }
  // best effort: an empty list left behind reads as none
  std::filesystem::remove(path, ec);
  return taken;
}

}  // namespace lumo::store
