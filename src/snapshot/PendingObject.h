// A git object (a snapshot's tree or commit) being written on a thread of its own while its
// caller goes on: take() waits for it and gives its id, or why it couldn't be written.
#pragma once

#include "base/Log.h"
#include "base/Result.h"
#include "workspace/SnapshotServices.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumo::snapshot {

class PendingObject final : public workspace::PendingGitObject {
 public:
  // Starts `write`; when no thread can be started, take() writes.
  static std::shared_ptr<PendingObject> start(std::function<Result<std::string>()> write, base::Logger& log);
  PendingObject(const PendingObject&) = delete;
  PendingObject& operator=(const PendingObject&) = delete;
  // Waits for the writing.
  ~PendingObject() override;
  // The same answer each time.
  Result<std::string> take() override;

 private:
  explicit PendingObject(std::function<Result<std::string>()> write) : m_write(std::move(write)) {}
  std::function<Result<std::string>()> m_write;
  std::optional<Result<std::string>> m_result;
  std::thread m_thread;
};

}  // namespace lumo::snapshot
