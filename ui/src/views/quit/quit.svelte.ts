// What the quit window shows of the quit status (its rows, buttons and stopping line) and the
// one-way choice it makes: once the user chooses to stop, no further choice or key counts.

import type { QuitStatus } from '../../lib/bridge/commands';

export const kChecking = "Checking what's running…";
export const kKeepWorking = 'Keep working';
export const kKeepRun = 'Quit, keep Run going';
export const kKeepRunTitle = 'Run keeps going after Lumo quits; the rest stops';
export const kStopAll = 'Stop all and quit';
export const kStop = 'Stop and quit';

export type QuitRowKind = 'agent' | 'run' | 'server' | 'term';

export interface QuitRow {
  key: string;
  kind: QuitRowKind;
  name: string;
  /** The agent's name for an agent, else the command. */
  detail: string;
  /** The agent whose logo the row shows; none for runs and terminals. */
  harness: string | null;
  tag: string | null;
}

const kTags: Record<QuitRowKind, string | null> = {
  agent: null,
  run: 'Run',
  server: 'Background · stops',
  term: 'Terminal · stops',
};

/** The list, in the window's order: agents, run scripts, background commands, terminals. */
export function quitRows(status: QuitStatus | null): QuitRow[] {
  if (!status) return [];
  const rows: QuitRow[] = (status.agents ?? []).map((a, i) => ({
    key: `agent:${i}:${a.sid}`,
    kind: 'agent',
    name: a.name,
    detail: a.agent,
    harness: a.harness,
    tag: kTags.agent,
  }));
  const commands: [QuitRowKind, QuitStatus['runs']][] = [
    ['run', status.runs],
    ['server', status.servers],
    ['term', status.terms],
  ];
  for (const [kind, list] of commands)
    for (const [i, item] of (list ?? []).entries())
      rows.push({
        key: `${kind}:${i}:${item.sid}`,
        kind,
        name: item.name,
        detail: item.cmd,
        harness: kind === 'server' ? 'claude' : null,
        tag: kTags[kind],
      });
  return rows;
}

export interface QuitFooter {
  /** "Quit, keep Run going" shows. */
  keepRun: boolean;
  /** The danger button's text. */
  stop: string;
}

export function quitFooter(status: QuitStatus | null): QuitFooter {
  const runs = status?.runs?.length ?? 0;
  const others = (status?.servers?.length ?? 0) + (status?.terms?.length ?? 0);
  return { keepRun: runs > 0, stop: runs + others > 0 ? kStopAll : kStop };
}

export function stoppingText(status: QuitStatus | null): string {
  return status?.agents?.length ? 'Stopping the agents…' : 'Stopping…';
}

export type QuitChoice = 'keep-working' | 'stop' | 'stop-keep-run';

/** The arguments of `quit_confirm` for a choice. */
export function confirmArgs(choice: QuitChoice): { stop: boolean; keepRun?: boolean } {
  if (choice === 'keep-working') return { stop: false };
  return { stop: true, keepRun: choice === 'stop-keep-run' };
}

/** The choice a key makes: Escape keeps working, Enter stops and quits. */
export function keyChoice(key: string): QuitChoice | null {
  if (key === 'Escape') return 'keep-working';
  if (key === 'Enter') return 'stop';
  return null;
}

/**
 * Sends the user's choice. A stop is sent once: while it is under way every further choice is
 * dropped. A stop the core refused lets the user choose again rather than leave the window
 * spinning with nothing stopping.
 */
export class QuitChooser {
  stopping = $state(false);
  readonly #send: (args: { stop: boolean; keepRun?: boolean }) => Promise<unknown>;

  constructor(send: (args: { stop: boolean; keepRun?: boolean }) => Promise<unknown>) {
    this.#send = send;
  }

  /** False when the choice was dropped. */
  choose(choice: QuitChoice): boolean {
    if (this.stopping) return false;
    const args = confirmArgs(choice);
    if (args.stop) this.stopping = true;
    this.#send(args).catch((error: unknown) => {
      console.warn('[quit] quit_confirm', error);
      if (args.stop) this.stopping = false;
    });
    return true;
  }
}
