// The practice step: its state, what a practice check's answer makes of it, and the texts and
// actions each state shows.

import { agentName, kAgentNames } from '../display/agents';

export const kPracticeRequest = 'Fix the button text — it should say Order now.';

export type PracticePhase = 'start' | 'waiting' | 'asking' | 'replied' | 'failed' | 'done';

export interface Practice {
  phase: PracticePhase;
  fixed: boolean;
  reason: string | null;
  sid: string | null;
  folder: string | null;
  /** The agent the practice chat used. */
  agent: string | null;
  /** Another agent to try after a sign-in, update or provider problem. */
  alt: { id: string; name: string } | null;
}

export const kPracticeStart: Practice = {
  phase: 'start',
  fixed: false,
  reason: null,
  sid: null,
  folder: null,
  agent: null,
  alt: null,
};

/** A `practice_check` answer as the core gives it. */
export interface PracticeCheck {
  practice: boolean;
  folder?: string | null;
  sid?: string;
  harness?: string;
  ran?: boolean;
  changed?: boolean;
  fixed?: boolean;
  failed?: boolean;
  reason?: string | null;
  running?: boolean;
  alt?: { id: string; name: string } | null;
}

function afterTurn(practice: Practice, check: PracticeCheck): Practice {
  const phase: PracticePhase = check.changed ? 'done' : check.failed ? 'failed' : 'replied';
  return {
    ...practice,
    phase,
    fixed: check.fixed === true,
    sid: check.sid ?? practice.sid,
    reason: check.reason ?? null,
    agent: check.harness ?? practice.agent,
    alt: check.alt ?? null,
  };
}

/** The practice on entering the step, from `practice_check` without a chat. */
export function practiceOnEntry(practice: Practice, check: PracticeCheck): Practice {
  const folder = check.folder ?? practice.folder;
  if (!check.practice || !check.sid) return { ...practice, folder };
  const found = { ...practice, folder };
  if (check.changed) return afterTurn(found, check);
  if (!check.ran || check.running) return { ...found, phase: 'waiting', sid: check.sid, agent: check.harness ?? null };
  return afterTurn(found, check);
}

/** The practice after a turn of the practice chat finished, from `practice_check` for it. */
export function practiceAfterTurn(practice: Practice, check: PracticeCheck): Practice {
  if (!check.practice || !check.sid) return practice;
  return afterTurn(practice, check);
}

/** The line of a practice turn that failed: what the agent `agent` needs, by the check's reason. */
export function practiceFailedLine(agent: string | null, reason: string | null): string {
  const name = agent && Object.hasOwn(kAgentNames, agent) ? agentName(agent) : 'The agent';
  switch (reason) {
    case 'login_needed':
      return `${name} isn't signed in — the chat shows how.`;
    case 'update_needed':
      return `${name} needs an update — the chat shows how.`;
    case 'provider_signin':
      return `${name}'s sign-in was refused — the chat shows how.`;
    default:
      return "That didn't work — the chat says why.";
  }
}

/** The status line under the request; empty in the `start` state. */
export function practiceStatus(practice: Practice): string {
  switch (practice.phase) {
    case 'done':
      return practice.fixed
        ? "Done — the button says Order now. That's the whole loop."
        : "Done — the agent changed the page. That's the whole loop.";
    case 'asking':
      return 'The agent is asking you something — answer it in the Hub.';
    case 'replied':
      return 'The agent replied without changing the page.';
    case 'failed':
      return practiceFailedLine(practice.agent, practice.reason);
    case 'waiting':
      return 'No need to wait — Continue, and the practice stays open in the Hub.';
    default:
      return '';
  }
}

export type PracticeAction = 'open' | 'use_alt' | 'retry' | 'continue_anyway' | 'continue';

export interface PracticeButton {
  action: PracticeAction;
  label: string;
}

/** The step's actions: the first is the main button, the others show as links. */
export function practiceActions(practice: Practice): PracticeButton[] {
  const retry = { action: 'retry' as const, label: 'Try again' };
  const anyway = { action: 'continue_anyway' as const, label: 'Continue anyway' };
  switch (practice.phase) {
    case 'start':
      return [{ action: 'open', label: 'Open practice project' }];
    case 'done':
      return [{ action: 'continue', label: 'Continue' }];
    case 'failed':
      if (practice.alt) return [{ action: 'use_alt', label: `Use ${practice.alt.name}` }, retry, anyway];
      return [retry, anyway];
    case 'replied':
      return [retry, anyway];
    default:
      return [{ action: 'continue', label: 'Continue' }];
  }
}
