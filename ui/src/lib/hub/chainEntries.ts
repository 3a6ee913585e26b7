// How a chain's entries in a chat's transcript read: the step that starts, the hand-over with its
// note, the pause, the wait for the user, the end and the cancel, and the buttons the chain's
// latest entry offers while the chain runs or is paused.

import { agentWithLabelInRow, agentName } from '../display/agents';
import { chainEntryActions, chainSummary, stepBadge, type Chain, type ChainStep } from '../display/chains';
import type { ChainControl } from './chainBar';
import type { Entry } from './transcript';

/** A step as a chain entry carries it (the core's step view). */
interface StepView {
  agent?: string;
  label?: string | null;
  part?: string;
  plan?: boolean;
}

export interface ChainCard {
  ev: string;
  /** "Step <n> of <total>", above a step's card. */
  divider: string | null;
  /** The step's agent, for its icon (step cards). */
  agent: string | null;
  head: string;
  plan: boolean;
  part: string;
  /** The step's state, from the chain as it is now (step cards). */
  state: string | null;
  note: string;
  /** The labels of the note's toggle: shown, hidden. */
  noteToggle: [string, string] | null;
  buttons: { action: ChainControl; label: string }[];
}

function view(value: unknown): StepView | null {
  return value && typeof value === 'object' ? (value as StepView) : null;
}

function num(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** The chain entries of the window that are the latest of their chain. */
export function latestChainEntries(entries: readonly Entry[]): Set<Entry> {
  const latest = new Map<string, Entry>();
  for (const entry of entries)
    if (entry.kind === 'chain' && typeof entry.ev === 'string' && typeof entry.chain === 'string')
      latest.set(entry.chain, entry);
  return new Set(latest.values());
}

/**
 * The card of chain entry `entry`; `chain` is the chain as listed now (null when it is gone),
 * `latest` whether the entry is its chain's latest in the chat.
 */
export function chainCard(entry: Entry, chain: Chain | null, latest: boolean): ChainCard {
  const ev = String(entry.ev ?? '');
  const n = num(entry.n);
  const total = num(entry.total) || chain?.steps.length || 0;
  const card: ChainCard = {
    ev,
    divider: null,
    agent: null,
    head: '',
    plan: false,
    part: '',
    state: null,
    note: typeof entry.note === 'string' ? entry.note.trim() : '',
    noteToggle: null,
    buttons: [],
  };
  const nextName = (step: StepView | null, fallback: string): string =>
    step?.agent ? agentWithLabelInRow(step.agent, step.label) : fallback;
  switch (ev) {
    case 'step': {
      const step = view(entry);
      card.divider = `Step ${n + 1} of ${total}`;
      card.agent = typeof step?.agent === 'string' ? step.agent : null;
      card.head = card.agent ? agentWithLabelInRow(card.agent, step?.label) : 'The agent';
      card.plan = step?.plan === true;
      card.part = typeof step?.part === 'string' ? step.part : '';
      const now: ChainStep | undefined = chain?.steps[n];
      card.state = now && chain ? stepBadge(now, chain) : null;
      break;
    }
    case 'handover': {
      const to = nextName(view(entry.to_step), 'the next step');
      card.head = `${entry.by === 'you' ? 'You handed it over to' : 'Handed over to'} ${to}`;
      if (card.note) card.noteToggle = ['Hide the note', 'Show the note'];
      break;
    }
    case 'paused': {
      const why = entry.status === 'problems' ? 'found problems.' : 'is blocked.';
      const next = view(entry.next_step);
      card.head = `Paused — step ${n + 1} ${why}${next?.agent ? ` ${nextName(next, '')} hasn't started.` : ''}`;
      if (card.note) card.noteToggle = ['Show less', 'Show all'];
      break;
    }
    case 'waiting': {
      const agent = typeof entry.agent === 'string' ? agentName(entry.agent) : 'The agent';
      card.head = `Waiting for you — ${agent} ended its turn without handing over. Answer it, or hand over as it is.`;
      break;
    }
    case 'done': {
      const steps = Array.isArray(entry.steps)
        ? (entry.steps as StepView[]).map((s) => ({
            agent: String(s.agent ?? ''),
            label: s.label,
            part: String(s.part ?? ''),
          }))
        : null;
      const ms = typeof entry.ms === 'number' && entry.ms > 0 ? entry.ms : null;
      card.head = `The chain is done — ${chainSummary({ steps, total, durationMs: ms })}`;
      break;
    }
    default:
      card.head = `Chain cancelled at step ${n + 1} — what it changed so far stays in the workspace.`;
  }
  if (chain)
    card.buttons = chainEntryActions(chain, { step: n, status: ev }, latest).map((action) =>
      action === 'continue'
        ? { action: 'continue', label: n + 1 < chain.steps.length ? `Continue to step ${n + 2}` : 'Continue' }
        : action === 'handover'
          ? { action: 'hand_over', label: 'Hand over' }
          : { action: 'cancel', label: 'Cancel chain' },
    );
  return card;
}
