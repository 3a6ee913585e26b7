// How the tasks board words its cards: state labels, folded tasks, the card's line and time, the
// board's summary and the voice button of each card.

export type CardState = 'needs' | 'working' | 'error' | 'stopped' | 'finished';

export interface CardTask {
  title?: string;
  status: string;
  done_at?: number | null;
}

export interface Card {
  state: CardState;
  tasks: CardTask[];
  total?: number | null;
  last?: number | null;
  ended_at?: number | null;
}

export const kStateLabels: Record<CardState, string> = {
  needs: 'Needs you',
  working: 'Working',
  error: 'Error',
  stopped: 'Stopped',
  finished: 'Finished',
};

const kMinuteMs = 60_000;
const kFoldMs = 30 * kMinuteMs;

/** Tasks done 30 minutes ago or more (or at an unknown time) fold into a count of earlier ones. */
export function foldTasks<T extends CardTask>(tasks: readonly T[], now: number): { shown: T[]; earlier: number } {
  const shown: T[] = [];
  let earlier = 0;
  for (const task of tasks) {
    if (task.status === 'done' && (task.done_at == null || now - task.done_at >= kFoldMs)) earlier++;
    else shown.push(task);
  }
  return { shown, earlier };
}

/** "now", "N min ago", "N h ago" or "N d ago". */
export function timeSince(then: number, now: number): string {
  const minutes = Math.round((now - then) / kMinuteMs);
  if (minutes < 1) return 'now';
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.round(minutes / 60)} h ago`;
  return `${Math.round(minutes / 1440)} d ago`;
}

export function cardLine(card: Card, now: number, fallback?: string | null): string {
  switch (card.state) {
    case 'needs':
      return 'Waiting for your answer';
    case 'working':
      return card.tasks.find((t) => t.status === 'ongoing')?.title || fallback || 'Working';
    case 'error':
      return 'The last turn failed';
    case 'stopped': {
      const open = card.tasks.filter((t) => t.status !== 'done').length;
      return `${open} not done · stopped ${card.last != null ? timeSince(card.last, now) : 'now'}`;
    }
    default:
      if (card.total) return `All ${card.total} step${card.total === 1 ? '' : 's'} done`;
      return 'Finished';
  }
}

/** The status a card as a whole shows for its task. */
export function cardTaskStatus(state: CardState): 'ongoing' | 'done' | 'pending' {
  if (state === 'working' || state === 'needs') return 'ongoing';
  return state === 'finished' ? 'done' : 'pending';
}

export function cardTime(card: Card, now: number): string {
  if (card.state === 'finished' && card.ended_at != null) {
    const left = Math.max(0, Math.ceil((kFoldMs - (now - card.ended_at)) / kMinuteMs));
    return `leaves in ${left} min`;
  }
  return card.last != null ? timeSince(card.last, now) : '';
}

const kSummaryWords: [CardState, (n: number) => string][] = [
  ['needs', () => ' needs you'],
  ['working', () => ' working'],
  ['error', (n) => (n > 1 ? ' errors' : ' error')],
  ['stopped', () => ' stopped'],
  ['finished', () => ' finished'],
];

export function boardSummary(cards: readonly { state: string }[]): string {
  const parts: string[] = [];
  for (const [state, word] of kSummaryWords) {
    const n = cards.filter((c) => c.state === state).length;
    if (n > 0) parts.push(`${n}${word(n)}`);
  }
  return parts.join(' · ');
}

export interface VoiceFacts {
  live: boolean;
  down: boolean;
  muted: boolean;
  /** One voice serves every chat. */
  oneForAll: boolean;
  /** The chat that one voice talks to, when it serves every chat. */
  talking: string | null;
  /** The chat whose voice holds the microphone. */
  focused: string | null;
}

/** The chat the voice talks to now, or null. */
export function voiceChat(voice: VoiceFacts): string | null {
  if (!voice.live || voice.down || voice.muted) return null;
  return voice.oneForAll ? voice.talking : voice.focused;
}

export function cardVoice(
  sid: string,
  talkingTo: string | null,
  voiceState: string | null,
  spokenReplies: boolean,
): { button: 'stop' | 'talk'; look: 'hears' | 'speaks' | null } {
  if (sid !== talkingTo) return { button: 'talk', look: null };
  if (voiceState === 'listening') return { button: 'stop', look: 'hears' };
  if (voiceState === 'speaking' && spokenReplies) return { button: 'stop', look: 'speaks' };
  return { button: 'stop', look: null };
}
