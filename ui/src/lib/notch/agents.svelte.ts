// The agents' state as the notch bar shows it: which chats have an agent at work and which wait
// for the user, from the notch's chat list at load and the core's events afterwards.

import { kRefreshKinds } from '../hub/liveRows';

export type NotchChatState = 'running' | 'needs' | 'error' | 'ready' | 'idle';

/** One chat of `notch_chats`. */
export interface NotchChat {
  sid: string;
  title: string;
  project: string;
  workspace: string;
  state: NotchChatState | string;
  current: boolean;
}

/** What the bar draws of the agents: the busiest fact wins. */
export type AgentsLook = 'needs' | 'working' | null;

export interface AgentsSummary {
  working: number;
  needs: number;
}

export function agentsLook(summary: AgentsSummary): AgentsLook {
  if (summary.needs > 0) return 'needs';
  if (summary.working > 0) return 'working';
  return null;
}

/** The line the bar's page says about the agents. */
export function agentsLine(summary: AgentsSummary): string {
  const parts: string[] = [];
  if (summary.needs > 0) parts.push(summary.needs === 1 ? '1 chat needs you' : `${summary.needs} chats need you`);
  if (summary.working > 0) parts.push(summary.working === 1 ? '1 agent working' : `${summary.working} agents working`);
  return parts.length ? parts.join(' · ') : 'No agent is working';
}

export class AgentsWatch {
  #working = $state.raw<ReadonlySet<string>>(new Set());
  #needs = $state.raw<ReadonlySet<string>>(new Set());

  readonly summary: AgentsSummary = $derived({ working: this.#working.size, needs: this.#needs.size });
  readonly look: AgentsLook = $derived(agentsLook(this.summary));

  /** Takes the states of the listed chats; chats the list leaves out keep what events said. */
  seed(chats: readonly NotchChat[]): void {
    const working = new Set(this.#working);
    const needs = new Set(this.#needs);
    for (const chat of chats) {
      if (chat.state === 'running') working.add(chat.sid);
      else working.delete(chat.sid);
      if (chat.state === 'needs') needs.add(chat.sid);
      else needs.delete(chat.sid);
    }
    this.#working = working;
    this.#needs = needs;
  }

  /** `lumo://session-event`: a turn's events mark its chat working until its `turn_done`. */
  sessionEvent(payload: { sid?: unknown; event?: { kind?: unknown } } | null): void {
    const sid = payload?.sid;
    const kind = payload?.event?.kind;
    if (typeof sid !== 'string' || typeof kind !== 'string') return;
    if (kind === 'turn_done') this.turnFinished({ sid });
    else if (!kRefreshKinds.has(kind) && !this.#working.has(sid)) this.#working = new Set(this.#working).add(sid);
  }

  /** `lumo://turn-finished`. */
  turnFinished(payload: { sid?: unknown } | null): void {
    const sid = payload?.sid;
    if (typeof sid !== 'string' || !this.#working.has(sid)) return;
    const working = new Set(this.#working);
    working.delete(sid);
    this.#working = working;
  }

  /** `lumo://attention`: a chat starts or stops waiting for the user. */
  attention(payload: { sid?: unknown; need?: unknown; needs?: unknown } | null): void {
    const sid = payload?.sid;
    if (typeof sid !== 'string') return;
    const waiting = payload?.need === true || payload?.needs === true;
    if (waiting === this.#needs.has(sid)) return;
    const needs = new Set(this.#needs);
    if (waiting) needs.add(sid);
    else needs.delete(sid);
    this.#needs = needs;
  }
}
