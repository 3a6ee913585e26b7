// The started children and the running agent turns with the requests that wait for them, the
// chats' in-app terminals and their workspaces' runs, what a chat's end ends beside its agent, and
// the chats being made.
#pragma once

#include "app/AnalyticsSnapshot.h"
#include "app/CliGithubSide.h"
#include "app/QueueAnalytics.h"
#include "app/detail/GitParts.h"
#include "app/detail/UsageParts.h"
#include "app/detail/WorkspaceParts.h"
#include "backend/AnalyticsQueue.h"
#include "commands/ChatProcessEnding.h"
#include "commands/ChatSideWork.h"
#include "commands/ShellEventSink.h"
#include "commands/TurnActivity.h"
#include "harness/registry/OwnHelperCalls.h"
#include "harness/claude/KeptClaude.h"
#include "platform/ChildAgentProcesses.h"
#include "platform/ChildRegistry.h"
#include "platform/DataFolder.h"
#include "platform/GitDiscovery.h"
#include "platform/LiveEvents.h"
#include "platform/ProcessTree.h"
#include "platform/ProgramContext.h"
#include "platform/RequestQueue.h"
#include "platform/TurnClaims.h"
#include "platform/TurnRegistry.h"
#include "store/ChatsBeingMade.h"
#include "terminal/RunScripts.h"
#include "terminal/ScriptRunners.h"
#include "terminal/TerminalTable.h"
#include "turn/FinishedTurns.h"
#include "workspace/GitIdentity.h"
#include "workspace/GitRunner.h"
#include "workspace/GithubCli.h"

namespace lumo::app::detail {

struct RunningParts {
  RunningParts(platform::DataFolder& data, base::Clock& clock, base::Logger& log, UsageParts& usage,
               commands::ShellEventSink& window_events, GitParts& git_parts, WorkspaceParts& workspaces)
      : data(data),
        clock(clock),
        log(log),
        analytics_queue(usage.analytics_queue),
        analytics(usage.analytics),
        window_events(window_events),
        git_locator(git_parts.git_locator),
        git_identity(git_parts.git_identity),
        git(git_parts.git),
        github(workspaces.github),
        setup_runner(*workspaces.setup_runner) {}

  // What they are made with, from the parts made before.
  platform::DataFolder& data;
  base::Clock& clock;
  base::Logger& log;
  backend::AnalyticsQueue& analytics_queue;
  AppAnalytics& analytics;
  commands::ShellEventSink& window_events;
  platform::GitLocator& git_locator;
  workspace::GitIdentity& git_identity;
  workspace::GitRunner& git;
  workspace::GithubCli& github;
  // The workspaces' set-ups, which a chat's or a workspace's end stops.
  workspace::SetupRunner& setup_runner;

  // The helper tools and the skill the agents use, placed once per start in the background. The
  // trust table is shared with the permission cards' check of the agents' own helper calls.
  harness::HelperTrust helper_trust{clock};

  // The chats whose making goes on, kept from the empty-chat sweep (the runtime's jobs that hold
  // a chat's mark end before the parts).
  store::ChatsBeingMade chats_being_made;

  // The started children, and the running agent turns with the requests that wait for them. A
  // stop's steps reach the agent's processes through the children's registry, which therefore
  // outlives the turns (their destructor ends the stops still waiting).
  platform::ChildRegistry children{clock, log};
  platform::ChildAgentProcesses agent_processes{children};
  // The Claude Code driver's processes kept between turns, and the record each stopped turn
  // leaves for the voice's stop.
  harness::ClaudeProcesses claude_processes{children, clock, log};
  turn::FinishedTurns finished_turns;
  platform::TurnRegistry turns{clock, log, agent_processes, claude_processes};
  // Agent turns gone quiet, told to the analytics every minute once they start.
  AgentQuietWatch quiet_watch{turns, analytics_queue, clock, log};
  platform::RequestQueue request_queue{turns, clock};
  platform::TurnClaims turn_claims{turns, request_queue, clock, analytics.recorder, finished_turns};
  platform::LiveEvents live_events{clock};
  commands::RegistryRunningTurns running_turns{turns};
  // The chats' in-app terminals and their workspaces' runs. The programs are looked up anew at
  // each start, so a shell or git installed meanwhile is found.
  const platform::NativeProgramLookups programs{&git_locator, clock, log};
  terminal::TerminalTable terminals{
      {.events = window_events, .data = data, .programs = programs, .clock = clock, .log = log}};
  terminal::ScriptFiles run_script_files{data};
  terminal::RunTable runs{{data, git, children, window_events, run_script_files, programs, clock}};
  // What a chat's or a workspace's end ends beside the agent: its terminals, its run, its set-up and the
  // Claude Code kept for its next turn; a workspace's archive or removal then waits a bounded time
  // for the ended processes.
  commands::TableSideWork side_work{terminals, runs, setup_runner};
  struct ClaudeProcessEnds final : commands::AgentProcessEnds {
    harness::ClaudeProcesses& claude;
    base::Clock& clock;
    ClaudeProcessEnds(harness::ClaudeProcesses& c, base::Clock& k) : claude(c), clock(k) {}
    void end_kept_agent_process(std::string_view sid) override { claude.end_kept_claude_process(sid); }
    bool wait_process_exit(std::chrono::nanoseconds limit) override {
      return platform::EndedJobs::process().wait_ended_jobs(limit, clock);
    }
  } process_ends{claude_processes, clock};
  const commands::ChatProcessEnding process_ending{
      .data = data, .side_work = side_work, .processes = process_ends, .log = log};
  commands::RegistryChatActivity chat_activity{turns, &process_ending, {.terminals = &terminals, .runs = &runs}};
  CliGithubSide github_side{github, git_identity};
};

}  // namespace lumo::app::detail
