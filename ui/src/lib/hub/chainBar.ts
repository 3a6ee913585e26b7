// The chain bar above the composer: which chain the open chat runs a step of, its steps as the
// bar shows them, the tooltip and the buttons with the action each sends to the core.

import { chainActions, chainDescription, chainOfChat, stepList, type Chain, type ChainAction } from '../display/chains';

/** A chain as `chain_list` gives it. */
export interface ListedChain extends Chain {
  id: string;
  folder: string;
}

export type ChainControl = 'continue' | 'hand_over' | 'cancel';
export type ChainBarMark = 'done' | 'current' | 'waiting' | 'problem';

export interface ChainBarStep {
  number: number;
  name: string;
  mark: ChainBarMark | null;
}

export interface ChainBar {
  id: string;
  tooltip: string;
  steps: ChainBarStep[];
  buttons: { action: ChainControl; label: string }[];
}

const kControl: Record<ChainAction, ChainControl> = { continue: 'continue', handover: 'hand_over', cancel: 'cancel' };
const kLabel: Record<ChainAction, string> = { continue: 'Continue', handover: 'Hand over', cancel: 'Cancel chain' };

/** The bar for the chat `sid`, or null when the chat is not the current step of a live chain. */
export function chainBar(chains: readonly ListedChain[], sid: string | null): ChainBar | null {
  if (!sid) return null;
  const chain = chainOfChat(chains, sid) as ListedChain | null;
  if (!chain) return null;
  return {
    id: chain.id,
    tooltip: chainDescription(chain),
    steps: stepList(chain).map((step) => ({ ...step, mark: step.mark === 'now' ? 'current' : step.mark })),
    buttons: chainActions(chain).map((action) => ({ action: kControl[action], label: kLabel[action] })),
  };
}
