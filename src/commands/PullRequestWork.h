// The blocking work behind the pull-request commands of a workspace: its status (recording a
// merge), review remarks, a drafted title and body, the check of commit e-mail addresses, the
// rewrite of commit authors, creating the pull request (commit, push, open) and merging it. Each
// loads the workspace first ("no such workspace") and runs git through the git runner and GitHub
// through its command-line client.
#pragma once

#include "base/Result.h"
#include "records/GitHubItems.h"
#include "workspace/WorkspaceCommits.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumo::platform {
class DataFolder;
}  // namespace lumo::platform
namespace lumo::turn {
class ActiveChat;
class TurnRunner;
}  // namespace lumo::turn

namespace lumo::commands {

struct CommandContext;

// The agent that drafts a pull request: one internal turn in the project's active chat (or a new
// one), and that chat's title.
class PrDraftAgent {
 public:
  virtual ~PrDraftAgent() = default;
  // The turn's reply; none when the turn failed or was refused.
  virtual std::optional<std::string> run_turn(std::string_view folder, std::string prompt) = 0;
  // The title of the application's active chat when it belongs to the project.
  virtual std::optional<std::string> active_chat_title(std::string_view folder) = 0;
};

// The draft's turn through the turn runner, in the windows' active chat when it is one of the
// project's (else a new chat, as for every turn without a chat), as an internal turn: the prompt
// is not recorded as the user's message and nothing of it is announced.
class TurnPrDraftAgent final : public PrDraftAgent {
 public:
  // All must outlive the agent.
  TurnPrDraftAgent(turn::TurnRunner& runner, turn::ActiveChat& active, const platform::DataFolder& data)
      : m_runner(runner), m_active(active), m_data(data) {}

  std::optional<std::string> run_turn(std::string_view folder, std::string prompt) override;
  std::optional<std::string> active_chat_title(std::string_view folder) override;

 private:
  turn::TurnRunner& m_runner;
  turn::ActiveChat& m_active;
  const platform::DataFolder& m_data;
};

struct PrCreate {
  std::string folder;
  std::string id;
  std::string commit_message;
  std::string title;
  std::string body;
  bool draft = false;
};

Result<records::PrStatus> pr_create_work(CommandContext& context, const PrCreate& request);
Result<void> pr_merge_work(CommandContext& context, std::string_view folder, std::string_view id,
                           std::uint64_t number, std::string_view method);
Result<std::optional<records::PrStatus>> pr_status_work(CommandContext& context, std::string_view folder,
                                                        std::string_view id);
Result<std::vector<records::PrComment>> pr_comments_work(CommandContext& context, std::string_view folder,
                                                         std::string_view id, std::uint64_t number);

struct PrPrecheck {
  std::vector<workspace::CommitEntry> offending;
  std::optional<std::string> want;
};
Result<PrPrecheck> pr_precheck_work(CommandContext& context, std::string_view folder, std::string_view id);
// {"offending": [...], "want": <text or null>}.
std::string pr_precheck_json(const PrPrecheck& precheck);

// The draft: {"title", "body", "commit_message", "drafted"}.
Result<nlohmann::ordered_json> pr_draft_work(CommandContext& context, std::string_view folder, std::string_view id);

// The JSON object in an agent's reply: a Markdown code fence around it and prose before and after
// it are left aside; none when the reply holds no object.
std::optional<nlohmann::ordered_json> draft_object_in_reply(std::string_view reply);

}  // namespace lumo::commands
