/*
 * Builds the chat titles' parts and joins them both ways: the jobs are given the titles when made,
 * and the titles get the jobs as their starter afterwards.
 */
#include "app/detail/TitleWiring.h"

#include "app/detail/ApplicationParts.h"

namespace lumo::app::detail {

// Members are made in the order the class declares them, not the order written here: agent_titles
// has to precede title_hooks, and title_hooks has to precede titles.
TitleWiring::TitleWiring(Parts& parts)
    : agent_titles(parts.data.home(), *parts.server.accounts, parts.log),
      title_hooks(parts.windows.window_events, agent_titles, parts.live.voice_registry),
      titles(parts.data, title_hooks),
      title_backend(parts.server.client()),
      title_jobs(turn::TitleJobServices{.runtime = parts.runtime,
                                            .data = parts.data,
                                            .titles = titles,
                                            .backend = title_backend,
                                            .work = {.git = parts.git_parts.git,
                                                     .data = parts.data,
                                                     .namer = workspace_namer,
                                                     .hooks = title_hooks,
                                                     .analytics = &parts.usage.analytics.recorder}}) {
  // Comes last because title_jobs itself needs titles to be made.
  titles.set_job_starter(title_jobs);
}

}  // namespace lumo::app::detail
