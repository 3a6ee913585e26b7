// The card above the composer while the open chat's agent isn't installed or doesn't run: what is
// wrong, which installed agent can take the chat over, and the fix that fits the agent's need.

import type { HarnessStatus } from '../bridge/commands';
import { agentName } from '../display/agents';
import { brokenReason } from '../settings/agents';
import type { Session } from './records';

/** What the fix button does: Git's install, Node's install in a terminal, or the agent's settings. */
export type MissingAgentFix = 'git' | 'node' | 'settings';

export interface MissingAgentCard {
  text: string;
  /** The installed agent offered to take over; none when no agent is installed. */
  suggested: string | null;
  /** Every installed agent, for the takeover's menu. */
  installed: string[];
  fix: { kind: MissingAgentFix; label: string };
}

export interface MissingAgentWords {
  /** Git's name as this system's words give it. */
  gitName: string;
  gitInstallLabel: string;
  /** The words for the computer Lumo runs on. */
  thisComputer: string;
}

/** The agent's status when it is known not to be installed; none while the statuses are unknown. */
export function missingStatus(harness: string, statuses: readonly HarnessStatus[]): HarnessStatus | null {
  const status = statuses.find((s) => s.id === harness);
  return status && !status.installed ? status : null;
}

function problem(status: HarnessStatus, name: string, words: MissingAgentWords): string {
  if (status.broken) {
    const reason = brokenReason(status, words.gitName) ?? '';
    return `${name} ${reason}${reason.endsWith('.') ? '' : '.'}`;
  }
  // Found but failing without a word of why.
  if (status.broken != null) return `${name} doesn't run on ${words.thisComputer}.`;
  return `${name} isn't installed on ${words.thisComputer}.`;
}

function fixOf(status: HarnessStatus, name: string, words: MissingAgentWords): MissingAgentCard['fix'] {
  if (status.broken && status.broken_needs === 'git') return { kind: 'git', label: words.gitInstallLabel };
  if (status.broken_needs === 'node' || status.needs_node)
    return { kind: status.node_hint ? 'node' : 'settings', label: 'Install Node.js' };
  if (status.broken && status.broken_needs !== 'git_path' && status.reinstall_command)
    return { kind: 'settings', label: `Reinstall ${name}` };
  if (!status.broken && status.install_hint) return { kind: 'settings', label: `Install ${name}` };
  return { kind: 'settings', label: 'Open Settings' };
}

/**
 * The agent offered to take over: the agent of the project's most recently updated chat that is
 * installed and not this one, else Claude Code when installed, else the first installed agent.
 */
function takeover(harness: string, installed: readonly string[], chats: readonly Session[]): string | null {
  const latest = [...chats]
    .filter((c) => c.harness && c.harness !== harness && installed.includes(c.harness))
    .sort((a, b) => (b.updated ?? 0) - (a.updated ?? 0))[0];
  if (latest?.harness) return latest.harness;
  if (installed.includes('claude')) return 'claude';
  return installed[0] ?? null;
}

/** The card for the chat's agent `harness`, or none while it is installed or its status unknown. */
export function missingAgentCard(
  harness: string,
  statuses: readonly HarnessStatus[],
  chats: readonly Session[],
  words: MissingAgentWords,
): MissingAgentCard | null {
  const status = missingStatus(harness, statuses);
  if (!status) return null;
  const name = agentName(harness);
  const installed = statuses.filter((s) => s.installed && s.id !== harness).map((s) => s.id);
  return {
    text: problem(status, name, words),
    suggested: takeover(harness, installed, chats),
    installed,
    fix: fixOf(status, name, words),
  };
}
