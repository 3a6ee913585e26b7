// The pages' local storage kept in the data folder from one run to the next ("page-storage.json"):
// the desktop shell's web views keep theirs for one run only, and the pages keep there what the
// user arranged (the hub's view and panes, the chosen microphone, the file tabs).
#pragma once

#include "platform/DataFolder.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace lumo::app {

class PageStorage {
 public:
  explicit PageStorage(const platform::DataFolder& data) : m_data(data) {}

  // What the last run left, as a JSON object of strings; "{}" for none (no data folder, no file,
  // or a file that does not read, which is set aside).
  std::string saved();
  // A page's whole storage (a JSON object of strings) replaces the file's. Anything else, or more
  // than a megabyte, is dropped with a line logged; a write that fails is logged, and the next
  // change writes the whole storage again.
  void keep(std::string_view storage);

  static constexpr std::size_t kMaxBytes = 1 << 20;

 private:
  const platform::DataFolder& m_data;
  std::mutex m_mutex;
  // The text last written (or read), so that a change that leaves the storage as it is writes
  // nothing.
  std::string m_written;
};

}  // namespace lumo::app
