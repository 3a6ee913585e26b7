// One line about each chat a spoken request may go to, for the request router: where it works,
// its agent and title, what it is about, its tasks and the user's last request in it.
#pragma once

#include "store/ChatTasks.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::platform {
class DataFolder;
}

namespace lumo::snapshot {

// A chat the router may choose, as the router collects it.
struct RouteCandidate {
  std::string project_folder;
  std::string project;
  std::string sid;
  std::string title;
  std::string agent;
  std::string workspace;
  std::string about;
  std::string status;  // "running", "error", ... as the chat's state reads
  std::string branch;  // the workspace's branch; empty for the project's root
  std::string work_folder;  // where the chat's agent works: its workspace's folder, else the project's
  std::uint64_t updated = 0;
};

// A project the router may choose.
struct RouteProject {
  std::string name;
  std::string folder;
  std::string note;  // the first line of the project's latest note; empty without one
};

struct CandidateSummary {
  std::string label;
  std::string sid;
  std::string project_folder;
  std::string summary;

  bool operator==(const CandidateSummary&) const = default;
};

// A summary for each pair of candidate and label (the router makes the labels), in the
// candidates' order; pairing stops at the end of the shorter list. Never fails: a chat without
// tasks or transcript just gets no such part.
std::vector<CandidateSummary> route_candidate_summaries(const platform::DataFolder& data,
                                                        const std::vector<RouteCandidate>& candidates,
                                                        std::vector<std::string> labels,
                                                        const store::TodoSource& todos);

}  // namespace lumo::snapshot
