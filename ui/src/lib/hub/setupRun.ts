// The rules of the Setup & Run sheet: the user's edits against the stored set-up, the file list as
// typed, the stored fold state of its sections and the message that asks the agent to write the
// team's settings file.

import type { Ports, SetupView } from './bottomPanel';

/** The three fields of the user's own set-up as typed. */
export interface SetupFields {
  files: string;
  script: string;
  run: string;
}

export function fieldsOf(view: SetupView): SetupFields {
  return { files: (view.mine.files ?? []).join('\n'), script: view.mine.script ?? '', run: view.mine.run ?? '' };
}

/** Whether the typed fields differ from the user's stored set-up; never before it is loaded. */
export function isDirty(view: SetupView | null, fields: SetupFields): boolean {
  if (!view) return false;
  return (
    fields.script !== (view.mine.script ?? '') ||
    fields.files.trim() !== (view.mine.files ?? []).join('\n') ||
    fields.run !== (view.mine.run ?? '')
  );
}

/** The file patterns of the typed text: split at new lines and commas, trimmed, empty ones dropped. */
export function splitFiles(text: string): string[] {
  return text
    .split(/[\n,]/)
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
}

export const kFoldKey = 'lumo.setuprun.open';

export interface Folds {
  team: boolean;
  mine: boolean;
  ws: boolean;
}

/** The stored fold flags (true is unfolded); anything unreadable gives all folded. */
export function readFolds(text: string | null): Folds {
  let data: unknown = null;
  try {
    data = text === null ? null : JSON.parse(text);
  } catch {
    data = null;
  }
  if (!data || typeof data !== 'object') return { team: false, mine: false, ws: false };
  const stored = data as Record<string, unknown>;
  return { team: stored.team === true, mine: stored.mine === true, ws: stored.ws === true };
}

/** A workspace's ports as a range, or the base alone for a single port. */
export function portRange(ports: Ports): string {
  return ports.count > 1 ? `${ports.base}–${ports.base + ports.count - 1}` : `${ports.base}`;
}

/** The workspace's kept ports from the set-up view; none without a workspace or a block. */
export function workspacePorts(view: SetupView | null): Ports | null {
  const ports = view?.ports;
  return ports && typeof ports === 'object' && typeof ports.base === 'number' ? ports : null;
}

/** The message that asks the chat's agent to write the team's `.lumo/settings.toml`. */
export const kAskAgentMessage = [
  "Write this project's workspace setup for Lumo in `.lumo/settings.toml` here in this workspace (create the file if it's missing; keep anything already in it):",
  '- `[scripts] setup` — what a fresh copy of the repo needs before it works (installing dependencies, generated files…), as shell commands.',
  '- `[include] files` — git-ignored files to copy in from the project folder (like ".env"), if any are needed.',
  '- `[scripts] run` — the command that starts the app or dev server; use $LUMO_PORT for its port (Lumo keeps free ports per workspace: $LUMO_PORT, $LUMO_PORT + 1, …).',
  "Read the project first (package files, README, scripts) and don't run them. If it would only suit me rather than the whole team, still write it and say so — I can keep it just for me.",
].join('\n');

/** The placeholder of "Your run command". */
export function runPlaceholder(view: SetupView | null): string {
  return view?.repo.run?.trim() ? "Leave empty to use the team's" : 'npm run dev -- --port $LUMO_PORT';
}
