// How chains are worded: a chat's chain, its position and actions, its description, step names,
// badges, list and summary, durations, and which tool step is a hand-off.

import { agentWithLabelInText } from './agents';

export interface ChainStep {
  agent: string;
  label?: string | null;
  part: string;
  status?: string | null;
  sid?: string | null;
  started?: number | null;
  ended?: number | null;
}

export interface Chain {
  job: string;
  steps: ChainStep[];
  current: number;
  status: string;
  total?: number | null;
}

export type ChainAction = 'handover' | 'continue' | 'cancel';

export const kChainActionLabels: Record<ChainAction, string> = {
  handover: 'Hand over',
  continue: 'Continue',
  cancel: 'Cancel chain',
};

function isLive(chain: Chain): boolean {
  return chain.status === 'running' || chain.status === 'paused';
}

/** The running or paused chain whose current step is the chat `sid`. */
export function chainOfChat(chains: readonly Chain[], sid: string): Chain | null {
  return chains.find((chain) => isLive(chain) && chain.steps[chain.current]?.sid === sid) ?? null;
}

export function chainPosition(chain: Chain): string {
  return `Chain ${chain.current + 1}/${chain.steps.length}`;
}

export function chainActions(chain: Chain): ChainAction[] {
  if (chain.status === 'paused') return ['continue', 'cancel'];
  if (chain.steps[chain.current]?.status === 'waiting') return ['handover', 'cancel'];
  return ['cancel'];
}

/**
 * The actions on a chain entry of a chat's transcript: only on the chain's latest entry, when it
 * belongs to the current step and the chain runs or is paused.
 */
export function chainEntryActions(
  chain: Chain,
  entry: { step: number; status: string },
  latestOfChain: boolean,
): ChainAction[] {
  if (!latestOfChain || entry.step !== chain.current || !isLive(chain)) return [];
  if (entry.status === 'paused' && chain.status === 'paused') return ['continue', 'cancel'];
  if (entry.status === 'waiting' && chain.steps[chain.current]?.status === 'waiting') return ['handover', 'cancel'];
  return [];
}

export function chainDescription(chain: Chain): string {
  const lines = chain.steps.map((step, i) => {
    const status = step.status ? ` (${step.status})` : '';
    return `${i + 1}. ${agentWithLabelInText(step.agent, step.label)} — ${step.part}${status}`;
  });
  return ['The job: ' + chain.job, ...lines].join('\n');
}

/** A step's name: the first word of its part, capitalised, and its label without a context size. */
export function stepName(step: Pick<ChainStep, 'part' | 'label'>): string {
  const word = (/[\p{L}\p{N}'-]+/u.exec(step.part)?.[0] ?? '').replace(/['-]+$/, '');
  const name = word ? word[0]!.toUpperCase() + word.slice(1) : 'Step';
  const label = (step.label ?? '').replace(/ · [0-9]+(?:\.[0-9]+)?[MKk]$/, '');
  return label ? `${name} · ${label}` : name;
}

/** Seconds under a minute as "N s", else rounded minutes as "N min". */
export function formatDuration(ms: number): string {
  const seconds = Math.max(1, Math.round(ms / 1000));
  return seconds < 60 ? `${seconds} s` : `${Math.round(seconds / 60)} min`;
}

export function stepBadge(step: ChainStep, chain: Pick<Chain, 'status'>): string | null {
  switch (step.status) {
    case 'running':
      return chain.status === 'cancelled' ? 'cancelled' : 'working';
    case 'waiting':
      return 'waiting for you';
    case 'problems':
      return 'found problems';
    case 'blocked':
      return 'blocked';
    case 'done':
      return step.started != null && step.ended != null && step.ended > step.started
        ? `done · ${formatDuration(step.ended - step.started)}`
        : 'done';
    case 'cancelled':
      return 'cancelled';
    default:
      return null;
  }
}

export type StepMark = 'done' | 'problem' | 'waiting' | 'now' | null;

export function stepList(chain: Chain): { number: number; name: string; mark: StepMark }[] {
  return chain.steps.map((step, i) => {
    let mark: StepMark = null;
    if (i < chain.current || step.status === 'done') mark = 'done';
    else if (i === chain.current) {
      if (chain.status === 'paused') mark = 'problem';
      else if (step.status === 'waiting') mark = 'waiting';
      else mark = 'now';
    }
    return { number: i + 1, name: stepName(step), mark };
  });
}

export function chainSummary(summary: {
  steps?: readonly ChainStep[] | null;
  total?: number | null;
  durationMs?: number | null;
}): string {
  const count = summary.steps?.length ?? summary.total ?? 0;
  let text = `${count} steps`;
  if (summary.durationMs != null) text += `, ${formatDuration(summary.durationMs)}`;
  if (summary.steps && summary.steps.length > 0) text += ' — ' + summary.steps.map(stepName).join(' → ');
  return text;
}

const kHandoffFile = /lumo_handoff\.(?:py|exe)/;
const kHandoffName = /^\s*(?:mcp__)?lumo[_.:/ -]+handoff/i;

/** Whether a tool step runs the hand-off tool, judged by its text or title. */
export function isHandoffTool(...texts: (string | null | undefined)[]): boolean {
  return texts.some((text) => !!text && (kHandoffFile.test(text) || kHandoffName.test(text)));
}
