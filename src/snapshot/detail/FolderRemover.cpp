#include "snapshot/detail/FolderRemover.h"

#include "base/Thread.h"
#include "platform/FileTree.h"

namespace lumo::snapshot::detail {

FolderRemover::~FolderRemover() {
  m_queue.close();
  std::lock_guard lock(m_starting);
  if (m_worker.joinable()) m_worker.join();
}

void FolderRemover::remove_later(std::filesystem::path folder) {
  {
    std::lock_guard lock(m_starting);
    if (!m_worker.joinable())
      m_worker = base::spawn_named(
          "lumo-rm-folders",
          [this] {
            // Best effort: a leftover does no harm.
            while (auto next = m_queue.recv())
              (void)platform::remove_tree(*next);  // best effort, as above
          },
          *m_log);
  }
  // A closed queue means the remover is going: the folder goes now instead.
  if (!m_queue.send(folder)) (void)platform::remove_tree(folder);
}

}  // namespace lumo::snapshot::detail
