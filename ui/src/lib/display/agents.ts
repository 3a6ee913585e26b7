// The agents' names as the windows show them.

export const kAgentNames: Readonly<Record<string, string>> = {
  claude: 'Claude Code',
  codex: 'Codex',
  gemini: 'Antigravity',
  opencode: 'OpenCode',
  cursor: 'Cursor',
  pi: 'pi',
};

/** An agent's display name; an unknown id shows as itself. */
export function agentName(id: string): string {
  return Object.hasOwn(kAgentNames, id) ? kAgentNames[id]! : id;
}

/** The short name the progress panel uses ("Claude" for Claude Code). */
export function agentShortName(id: string): string {
  return id === 'claude' ? 'Claude' : agentName(id);
}

/** An agent with its account label, as a chain's description writes it: "Codex (work)". */
export function agentWithLabelInText(id: string, label?: string | null): string {
  return label ? `${agentName(id)} (${label})` : agentName(id);
}

/** An agent with its account label, as a chain's rows write it: "Codex · work". */
export function agentWithLabelInRow(id: string, label?: string | null): string {
  return label ? `${agentName(id)} · ${label}` : agentName(id);
}

const kCompacting: ReadonlySet<string> = new Set(['claude', 'codex', 'opencode']);

/** The agent's context can be compacted from Lumo (the /compact command, the ring's button). */
export function canCompact(harness: string): boolean {
  return kCompacting.has(harness);
}
