// The practice card above the hub's composer while the practice project is the open one: what
// the practice chat's checks make of it, its status line and its buttons.

import { practiceFailedLine, type PracticeCheck } from '../onboarding/practice';

export { kPracticeRequest } from '../onboarding/practice';

/** Where the practice card shows (`practice_card_state`, `lumo://practice-card`). */
export interface PracticeCardPlace {
  /** The practice project; none: the card is gone. */
  folder: string | null;
  /** The set-up (onboarding) window is open. */
  setup: boolean;
}

export type PracticeCardPhase = 'waiting' | 'failed' | 'replied';

export interface PracticeProgress {
  phase: PracticeCardPhase;
  reason: string | null;
  /** The agent of the checked chat. */
  harness: string | null;
  /** Another agent to try. */
  alt: { id: string; name: string } | null;
}

export const kPracticeWaiting: PracticeProgress = { phase: 'waiting', reason: null, harness: null, alt: null };

/**
 * What a check of the open chat makes of the card: `done` when the page changed (the card ends),
 * else its new state; none when the check isn't about the practice.
 */
export function afterCheck(check: PracticeCheck): PracticeProgress | 'done' | null {
  if (!check.practice || !check.sid) return null;
  if (check.changed) return 'done';
  const phase: PracticeCardPhase = !check.ran || check.running ? 'waiting' : check.failed ? 'failed' : 'replied';
  return { phase, reason: check.reason ?? null, harness: check.harness ?? null, alt: check.alt ?? null };
}

/** The status line under the request. */
export function practiceCardStatus(state: PracticeProgress): string {
  if (state.phase === 'replied') return 'The agent replied without changing the page.';
  if (state.phase === 'waiting') return 'Say it, or type it below — or ask for anything you like.';
  return practiceFailedLine(state.harness, state.reason);
}

/** What a card button does; the set-up's actions are `practice_to_setup`'s. */
export type PracticeCardAction = 'use_alt' | 'retry' | 'continue_anyway' | 'back_to_setup' | 'finish_from_card';

export interface PracticeCardButton {
  action: PracticeCardAction;
  label: string;
}

/** The card's buttons, by its state and whether the set-up window is open. */
export function practiceCardButtons(state: PracticeProgress, setup: boolean): PracticeCardButton[] {
  const buttons: PracticeCardButton[] = [];
  if (state.phase === 'failed' && state.alt) buttons.push({ action: 'use_alt', label: `Use ${state.alt.name}` });
  if (state.phase !== 'waiting') buttons.push({ action: 'retry', label: 'Try again' });
  if (!setup) return buttons;
  if (buttons.length) return [...buttons, { action: 'continue_anyway', label: 'Continue anyway' }];
  return [
    { action: 'back_to_setup', label: 'Back to setup' },
    { action: 'finish_from_card', label: 'Finish setup' },
  ];
}
