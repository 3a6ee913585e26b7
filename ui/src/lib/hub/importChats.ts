// The import dialog's rows: the sessions the agents keep for a project in their own stores, sorted,
// filtered and split into what can still be imported and what is already in Lumo.
import { agentName } from '../display/agents';
import { ageText } from './sidebar';

/** One agent session as `agent_chats_list` gives it. */
export interface AgentChat {
  id: string;
  title?: string | null;
  harness: string;
  workspace?: string | null;
  msg_count?: number | null;
  updated?: number | null;
  state: 'new' | 'deleted' | 'in_lumo';
}

export interface ImportSections {
  deleted: AgentChat[];
  fresh: AgentChat[];
  inLumo: AgentChat[];
}

/** Newest first; a row without a time counts as the oldest, and equal times keep their order. */
export function sortedByUpdated(rows: readonly AgentChat[]): AgentChat[] {
  return [...rows].sort((a, b) => (b.updated ?? 0) - (a.updated ?? 0));
}

/** A row matches when its title or its agent's name contains the trimmed filter, ignoring case. */
export function matchesFilter(row: AgentChat, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (!needle) return true;
  return (row.title ?? '').toLowerCase().includes(needle) || agentName(row.harness).toLowerCase().includes(needle);
}

export function importSections(rows: readonly AgentChat[], filter: string): ImportSections {
  const shown = rows.filter((row) => matchesFilter(row, filter));
  return {
    deleted: shown.filter((row) => row.state === 'deleted'),
    fresh: shown.filter((row) => row.state === 'new'),
    inLumo: shown.filter((row) => row.state === 'in_lumo'),
  };
}

/** The text shown instead of rows, when there is one. */
export function emptyText(sections: ImportSections, filter: string): string | null {
  const importable = sections.deleted.length + sections.fresh.length;
  if (filter.trim()) return importable + sections.inLumo.length === 0 ? 'No chat matches.' : null;
  return importable === 0 ? 'Every chat your agents have for this project is already in Lumo.' : null;
}

/** The agent, the workspace, "<n> messages" and the age, joined by " · ", empty parts left out. */
export function metaLine(row: AgentChat, now: number): string {
  const messages = row.msg_count ? `${row.msg_count} messages` : '';
  return [agentName(row.harness), row.workspace ?? '', messages, ageText(row.updated, now)]
    .filter((part) => part)
    .join(' · ');
}

export function importLabel(chosen: number, busy: boolean): string {
  if (busy) return 'Importing…';
  return chosen > 1 ? `Import ${chosen} chats` : 'Import';
}
