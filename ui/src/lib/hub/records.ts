// The core's records as the hub reads them: chats (`Session`), workspaces and projects. Only the
// fields the hub uses are named; the rest pass through untouched.

export interface Session {
  id: string;
  folder?: string;
  title?: string | null;
  harness?: string;
  account?: string | null;
  model?: string | null;
  effort?: string | null;
  permission_mode?: string | null;
  plan_prev?: string | null;
  plan_since?: number | null;
  status?: string;
  workspace_id?: string | null;
  ended_at?: number | null;
  seen_at?: number | null;
  last_sent?: number | null;
  created?: number;
  updated?: number;
  cost_usd?: number | null;
  context?: { used?: number; size?: number } | null;
  imported?: boolean;
  hidden?: boolean;
  archived?: boolean;
  pinned?: string | null;
  pinned_at?: number | null;
  [field: string]: unknown;
}

export interface Workspace {
  id: string;
  folder?: string;
  name: string;
  directory?: string;
  branch: string;
  state?: string;
  created?: number;
  updated?: number;
  pinned?: string | null;
  pinned_at?: number | null;
  merged?: { pr: number; open?: boolean } | null;
  git_status?: unknown;
  naming?: boolean;
  [field: string]: unknown;
}

export interface Project {
  folder: string;
  name: string;
}

/** The root workspace: the project folder itself. */
export const kRootWorkspace = 'main';

/** A prompt repeated in a chat on a schedule, as `loop_list` gives it. */
export interface Loop {
  folder: string;
  sid: string;
  prompt: string;
  every_ms: number;
  /** How many runs it makes in all; none: until it ends. */
  times?: number | null;
  runs?: number;
  next_at?: number;
  ends?: number;
  [field: string]: unknown;
}
