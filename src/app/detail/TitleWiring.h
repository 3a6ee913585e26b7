// Chat titles and work names, asked of Lumo's server: without a sign-in, titles fall back to the
// request's first line. The start-up repair (title_recent_chats) waits for sign-in, so the chats it
// retitles get generated titles, not the fallback for good.
#pragma once

#include "app/ChatTitleHooks.h"
#include "commands/BackendTitles.h"
#include "turn/ChatTitleJob.h"
#include "harness/histories/AgentTitles.h"
#include "store/ChatTitles.h"
#include "workspace/WorkspaceNaming.h"

namespace lumo::app::detail {

struct Parts;

struct TitleWiring {
  // The parts must outlive this.
  explicit TitleWiring(Parts& parts);

  harness::AgentTitleWriter agent_titles;
  ChatTitleHooks title_hooks;
  store::ChatTitles titles;
  workspace::WorkspaceNamer workspace_namer;
  commands::BackendTitles title_backend;
  turn::TitleJobRunner title_jobs;
};

}  // namespace lumo::app::detail
