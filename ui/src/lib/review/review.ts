// The Review window's request: the chats it may go to and how each is named, what goes along with
// it, the footer hint and the decision sent back to the core.

import { agentName } from '../display/agents';
import { shortcutLabel } from '../input/shortcuts';

/** A chat the request may go to, as the review record names it. */
export interface ReviewChat {
  sid: string;
  title?: string | null;
  project?: string | null;
  workspace?: string | null;
  agent?: string | null;
  about?: string | null;
}

export interface ReviewDestination {
  /** True when one voice serves several chats. */
  router?: boolean;
  /** True when routing chose the target. */
  routed?: boolean;
  target?: ReviewChat | null;
  candidates?: ReviewChat[] | null;
}

/** The request waiting in the window, as `review_get` gives it. */
export interface PendingReview {
  instruction?: string | null;
  convo?: string[] | null;
  shots?: string[] | null;
  attach?: string[] | null;
  destination?: ReviewDestination | null;
  delivery?: 'steer' | 'queue' | null;
}

/** What `review_submit` gets. */
export interface ReviewDecision {
  approved: boolean;
  text: string;
  sid: string | null;
}

export const kFilterFrom = 9;

export function chatTitle(chat: ReviewChat): string {
  return chat.title?.trim() || 'New session';
}

/** The chat's line under its title: project, workspace and agent, the empty ones left out. */
export function chatLine(chat: ReviewChat): string {
  return [chat.project ?? '', chat.workspace || 'main', chat.agent ? agentName(chat.agent) : '']
    .filter((part) => part !== '')
    .join(' · ');
}

/** A row of the chat list: workspace and agent, and what the chat is about when known. */
export function rowLine(chat: ReviewChat): string {
  const line = [chat.workspace || 'main', chat.agent ? agentName(chat.agent) : ''].filter((p) => p !== '').join(' · ');
  return chat.about ? `${line} — ${chat.about}` : line;
}

/** The chats to choose from: the candidates, with the target first when it is not among them. */
export function chatList(destination: ReviewDestination | null | undefined): ReviewChat[] {
  const candidates = destination?.candidates ?? [];
  const target = destination?.target;
  if (target && !candidates.some((c) => c.sid === target.sid)) return [target, ...candidates];
  return [...candidates];
}

/** Whether the user may pick the chat: one voice serves several chats and there is a choice. */
export function canPick(destination: ReviewDestination | null | undefined, chosen: string | null): boolean {
  return !!destination?.router && (destination.candidates?.length ?? 0) > 0 && !!chosen;
}

/** The tag beside the chosen chat. */
export function choiceTag(destination: ReviewDestination, chosen: string | null): string {
  if (chosen !== (destination.target?.sid ?? null)) return 'Changed — becomes the current session';
  return destination.routed ? 'Routed by voice' : 'Current session';
}

/** The chat list grouped by project, projects in the order they first appear. */
export function byProject(chats: readonly ReviewChat[]): { project: string; chats: ReviewChat[] }[] {
  const groups: { project: string; chats: ReviewChat[] }[] = [];
  for (const chat of chats) {
    const project = chat.project ?? '';
    let group = groups.find((g) => g.project === project);
    if (!group) groups.push((group = { project, chats: [] }));
    group.chats.push(chat);
  }
  return groups;
}

/** The chats whose title, project, workspace and agent name contain the filter (any case). */
export function filterChats(chats: readonly ReviewChat[], filter: string): ReviewChat[] {
  const wanted = filter.trim().toLowerCase();
  if (!wanted) return [...chats];
  return chats.filter((chat) =>
    [chatTitle(chat), chat.project ?? '', chat.workspace || 'main', chat.agent ? agentName(chat.agent) : '']
      .join(' ')
      .toLowerCase()
      .includes(wanted),
  );
}

/** What the agent is doing when the request joins its work, or null when it is idle. */
export function deliveryNote(delivery: PendingReview['delivery']): string | null {
  if (delivery === 'steer') return "The agent is working — this goes into what it's doing now";
  if (delivery === 'queue') return 'The agent is working — this waits in the queue until it finishes';
  return null;
}

function counted(count: number, noun: string): string {
  if (count === 1) return `1 ${noun}`;
  const [first, ...rest] = noun.split(' ');
  return [`${count} ${first}s`, ...rest].join(' ');
}

/** "Includes: …": the conversation lines, screenshots and attachments that go along. */
export function includesSummary(review: PendingReview | null): string {
  const parts: string[] = [];
  const convo = review?.convo?.length ?? 0;
  const shots = review?.shots?.length ?? 0;
  const attach = review?.attach?.length ?? 0;
  if (convo) parts.push(counted(convo, 'line of conversation'));
  if (shots) parts.push(counted(shots, 'screenshot'));
  if (attach) parts.push(counted(attach, 'attachment'));
  return `Includes: ${parts.length ? parts.join(' · ') : 'nothing else'}`;
}

/** A path's last part. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.at(-1) ?? path;
}

export function isEdited(text: string, original: string): boolean {
  return text.trim() !== original.trim();
}

export function footerHint(text: string, original: string): string {
  return isEdited(text, original)
    ? 'Edited — your version is sent as the request.'
    : shortcutLabel('⌘↩ to approve · esc to cancel');
}

/** Approving sends the text and, when the user picked another chat than the target, that chat. */
export function approval(text: string, chosen: string | null, target: string | null): ReviewDecision {
  return { approved: true, text, sid: chosen && chosen !== target ? chosen : null };
}

export const kCancel: ReviewDecision = { approved: false, text: '', sid: null };

/** Ctrl+Enter, without Alt or the system key, approves. */
export function isApproveKey(event: { key: string; ctrlKey: boolean; altKey: boolean; metaKey: boolean }): boolean {
  return event.key === 'Enter' && event.ctrlKey && !event.altKey && !event.metaKey;
}
