// What the agent harness offers the groups above it once the application runs: the agents' own
// histories as a fork copies them, the agents' statuses with their probes and announcements, their
// model catalogues, Claude Code's context report, the agents' accounts with their sign-in states
// and plan usage, and Antigravity's sign-in from inside Lumo. Everything is a reference: the
// application makes one of each.
#pragma once

namespace lumo::harness {

class AccountSignIn;
class AccountStore;
class AccountUsageProbe;
class AgentStatusCache;
class AntigravityConnect;
struct ClaudeContextRun;
struct HistoryCutContext;
class ModelCatalogs;

struct Services {
  // Reading, cutting and copying the agents' own histories.
  const HistoryCutContext& history_cut;
  AgentStatusCache& agent_statuses;
  ModelCatalogs& catalogs;
  const ClaudeContextRun& claude_context;
  AccountStore& account_store;
  const AccountSignIn& sign_in;
  AccountUsageProbe& usage_probe;
  AntigravityConnect& antigravity;
};

}  // namespace lumo::harness
