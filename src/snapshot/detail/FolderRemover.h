// Removes folders on a worker thread of its own, so that a restore's caller needn't wait while
// the file system frees what the folder held. What is still queued when it goes is removed first.
#pragma once

#include "base/Channel.h"
#include "base/Forward.h"

#include <filesystem>
#include <mutex>
#include <thread>

namespace lumo::snapshot::detail {

class FolderRemover {
 public:
  explicit FolderRemover(base::Logger& log) : m_log(&log) {}
  FolderRemover(const FolderRemover&) = delete;
  FolderRemover& operator=(const FolderRemover&) = delete;
  ~FolderRemover();

  // Queues `folder` (and all it holds) for removal; errors are ignored. The worker starts with
  // the first folder.
  void remove_later(std::filesystem::path folder);

 private:
  base::Logger* m_log;
  base::Channel<std::filesystem::path> m_queue;
  std::mutex m_starting;
  std::thread m_worker;
};

}  // namespace lumo::snapshot::detail
