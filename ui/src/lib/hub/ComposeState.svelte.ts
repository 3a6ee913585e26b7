// The open chat's composer: the draft and its attachments (kept per chat while the hub runs), the
// attachments handed to the voice for the next spoken request, the send with its steer-or-queue
// rule and the typed Lumo commands, putting a request that never reached the agent back into the
// box, taking back the requests a stopped turn left queued, and stopping the running turn.

import { invokeCommand, kConnectionLost } from '../bridge';
import { errorText } from '../foundation/errors';
import { addPaths, removePaths } from './attachments';
import type { HubState } from './HubState.svelte';
import { showNotice } from './notices';
import { putBack, requestReachedTranscript, takeBack } from './sending';
import { historyStep, sentHistory, type QueuedRequest } from './composerMenus';
import { missingStatus } from './missingAgent';
import { fetchTranscriptPage } from './TranscriptState.svelte';
import type { Entry } from './transcript';

interface Draft {
  text: string;
  paths: string[];
}

export class ComposeState {
  draft = $state('');
  draftPaths = $state.raw<string[]>([]);
  /** Per chat, whether its last busy send was steered (true) or queued (false); for the key hint. */
  steered = $state.raw<Record<string, boolean>>({});
  stopping = $state(false);
  /** When a send was last refused because the chat's agent isn't installed; the card pulses. */
  refusedAt = $state(0);
  readonly #hub: HubState;
  #drafts = new Map<string, Draft>();
  /** The chats that a send of this page went to and that still wait for its turn to end. */
  #sendingTo = $state.raw<readonly string[]>([]);
  /** Per chat, the attachment list last given to the voice, as JSON. */
  #voiceSent = new Map<string, string>();
  /**
   * The walk through a chat's sent requests with Arrow Up and Down: the requests, the one shown
   * (none: the draft) and the draft put aside while they are shown.
   */
  #walk: { sid: string; list: Draft[]; pos: number | null; saved: Draft } | null = null;

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  /** Whether a send of this page to the open chat still waits for its turn to end. */
  get sending(): boolean {
    const sid = this.#hub.sid;
    return sid !== null && this.#sendingTo.includes(sid);
  }

  /** Keeps the draft of the chat left (`from`) and takes up the draft of the chat opened. */
  switchChat(from: string | null, to: string | null): void {
    if (from) this.#drafts.set(from, { text: this.draft, paths: this.draftPaths });
    const draft = to ? this.#drafts.get(to) : undefined;
    this.draft = draft?.text ?? '';
    this.draftPaths = draft?.paths ?? [];
  }

  /**
   * Gives the voice a chat's draft attachments, which go with the user's next spoken request to
   * that chat: sent when the list differs from the one last sent for the chat, and never as an
   * empty list for a chat that had none.
   */
  syncVoiceAttachments(folder: string, sid: string, paths: readonly string[]): void {
    const sent = JSON.stringify(paths);
    const last = this.#voiceSent.get(sid);
    if (sent === last || (last === undefined && paths.length === 0)) return;
    this.#voiceSent.set(sid, sent);
    invokeCommand('voice_attach_set', { folder, sid, paths: [...paths] }).catch((error) =>
      console.warn('[hub] voice_attach_set', error),
    );
  }

  /**
   * Adds files chosen, dropped or pasted into chat `sid`'s box to that chat's draft: the open one,
   * or the one kept for it when the user opened another chat while they were being stored.
   */
  attach(folder: string | null, sid: string | null, paths: readonly string[]): void {
    if (!paths.length) return;
    if (this.#hub.sid === sid) {
      this.draftPaths = addPaths(this.draftPaths, paths);
      return;
    }
    if (!sid) return;
    const draft = this.#drafts.get(sid) ?? { text: '', paths: [] };
    const kept = { ...draft, paths: addPaths(draft.paths, paths) };
    this.#drafts.set(sid, kept);
    if (folder) this.syncVoiceAttachments(folder, sid, kept.paths);
  }

  /**
   * A spoken request took files of a chat's message box (`lumo://chat-attach-consumed`): they
   * leave its draft, and what stays is what the voice holds for the chat.
   */
  attachmentsTaken(sid: string, paths: readonly string[]): void {
    if (sid === this.#hub.sid) {
      const left = removePaths(this.draftPaths, paths);
      this.#voiceSent.set(sid, JSON.stringify(left));
      this.draftPaths = left;
      return;
    }
    const draft = this.#drafts.get(sid);
    const left = removePaths(draft?.paths ?? [], paths);
    this.#voiceSent.set(sid, JSON.stringify(left));
    if (draft) this.#drafts.set(sid, { ...draft, paths: left });
  }

  /**
   * One step of the walk through the open chat's sent requests: Up (-1) from the draft to the
   * latest and on to older ones, Down (1) back toward the draft put aside when the walk began.
   * Answers the text now in the box; undefined when the key has no step to take.
   */
  walkHistory(dir: -1 | 1): string | undefined {
    const sid = this.#hub.sid;
    if (!sid) return undefined;
    if (this.#walk?.sid !== sid) {
      if (dir === 1) return undefined;
      const list = sentHistory(this.#hub.transcript.window.rows);
      this.#walk = { sid, list, pos: null, saved: { text: this.draft, paths: this.draftPaths } };
    }
    const next = historyStep(this.#walk.pos, this.#walk.list.length, dir);
    if (next === undefined) return undefined;
    const item = next === null ? this.#walk.saved : this.#walk.list[next]!;
    this.draft = item.text;
    this.draftPaths = item.paths;
    if (next === null) this.#walk = null;
    else this.#walk.pos = next;
    return item.text;
  }

  /** Ends the walk, the text shown staying in the box (it is being sent). */
  endWalk(): void {
    this.#walk = null;
  }

  /**
   * Takes the requests that a stopped turn of chat `sid` left queued, which the core hands back to
   * the message box, into that chat's draft: the open one (the one put aside while the user walks
   * through the chat's sent requests, even when another chat is open now) or the one kept for it.
   */
  async takeReturned(folder: string, sid: string): Promise<void> {
    let returned: QueuedRequest[];
    try {
      returned = await invokeCommand('chat_take_returned', { folder, sid });
    } catch (error) {
      console.warn('[hub] chat_take_returned', error);
      return;
    }
    if (!Array.isArray(returned) || !returned.length) return;
    if (this.#walk?.sid === sid) {
      // The box shows (or, the chat left meanwhile, showed) an earlier request: the requests join
      // the draft put aside, which the walk brings back.
      this.#walk.saved = takeBack(this.#walk.saved, returned);
      return;
    }
    if (this.#hub.sid === sid) {
      ({ text: this.draft, paths: this.draftPaths } = takeBack({ text: this.draft, paths: this.draftPaths }, returned));
      return;
    }
    const draft = takeBack(this.#drafts.get(sid) ?? { text: '', paths: [] }, returned);
    this.#drafts.set(sid, draft);
    this.syncVoiceAttachments(folder, sid, draft.paths);
  }

  /**
   * Sends `text` to the open chat as a message of its own, leaving what the box holds: the draft
   * is taken as the send begins, so the box gets its own back at once.
   */
  sendText(text: string): Promise<void> {
    const draft = this.draft;
    const paths = this.draftPaths;
    this.draft = text;
    this.draftPaths = [];
    const sent = this.send();
    this.draft = draft;
    this.draftPaths = paths;
    return sent;
  }

  /**
   * Sends the draft; `queue` (Tab while the agent works) queues it behind the running turn. While
   * the chat is busy (its agent works, or a send of this page is still waiting for its turn to end)
   * the core steers the request into the running turn or queues it.
   */
  async send(options: { queue?: boolean } = {}): Promise<void> {
    const hub = this.#hub;
    const folder = hub.folder;
    const sid = hub.sid;
    const text = this.draft.trim();
    const paths = this.draftPaths;
    if (!folder || !sid || (!text && !paths.length)) return;
    if (missingStatus(hub.active?.harness ?? 'claude', hub.agents.harnesses)) {
      this.refusedAt = Date.now();
      return;
    }
    this.draft = '';
    this.draftPaths = [];
    if (!paths.length && (await this.#runLumoCommand(folder, sid, text))) return;
    const sentAt = Date.now();
    if (hub.running || this.#sendingTo.includes(sid)) {
      const queue = options.queue ?? false;
      try {
        const reply = await invokeCommand('chat_send', { folder, sid, text, paths, queue, at: null });
        if (!queue && !paths.length && (reply?.mode === 'steered' || reply?.mode === 'queued'))
          this.steered = { ...this.steered, [sid]: reply.mode === 'steered' };
      } catch (error) {
        await this.#sendFailed(error, folder, sid, text, paths, sentAt);
      }
      return;
    }
    this.#sendingTo = [...this.#sendingTo, sid];
    const optimistic: Entry = { kind: 'user', text, attachments: paths, ts: sentAt };
    hub.transcript.addOptimistic(optimistic);
    try {
      const reply = await invokeCommand('chat_send', { folder, sid, text, paths });
      if (reply?.mode !== 'sent') hub.transcript.dropOptimistic(optimistic);
    } catch (error) {
      hub.transcript.dropOptimistic(optimistic);
      await this.#sendFailed(error, folder, sid, text, paths, sentAt);
    } finally {
      const at = this.#sendingTo.indexOf(sid);
      this.#sendingTo = this.#sendingTo.filter((_, i) => i !== at);
    }
    await hub.refresh('transcript', 'active', `tree:${folder}`);
  }

  /**
   * A send that failed. A request the agent got (its turn began and wrote the request into the
   * transcript) stays there and is never put back; one that never reached the agent goes back into
   * the box. When the connection dropped before the answer the core may still hold the request, so
   * nothing is put back then either.
   */
  async #sendFailed(
    error: unknown,
    folder: string,
    sid: string,
    text: string,
    paths: string[],
    sentAt: number,
  ): Promise<void> {
    const hub = this.#hub;
    console.warn('[hub] chat_send', error);
    if (errorText(error) === kConnectionLost) {
      hub.note(error);
      return;
    }
    let rows: readonly Entry[];
    if (hub.sid === sid) {
      await hub.refresh('transcript');
      rows = hub.sid === sid ? hub.transcript.window.rows : [];
    } else {
      // The user opened another chat meanwhile: its own newest entries tell.
      rows = await fetchTranscriptPage(folder, sid, null, null)
        .then((page) => page.rows)
        .catch(() => []);
    }
    if (requestReachedTranscript(rows, text, sentAt)) return;
    if (hub.sid === sid) {
      ({ text: this.draft, paths: this.draftPaths } = putBack(
        { text: this.draft, paths: this.draftPaths },
        text,
        paths,
      ));
    } else {
      const draft = putBack(this.#drafts.get(sid) ?? { text: '', paths: [] }, text, paths);
      this.#drafts.set(sid, draft);
      this.syncVoiceAttachments(folder, sid, draft.paths);
    }
    hub.note(error);
  }

  /** Runs a typed Lumo command (/new, /stop, /rename, /compact, /loop); answers false for other text. */
  async #runLumoCommand(folder: string, sid: string, text: string): Promise<boolean> {
    const match = /^\/(new|stop|rename|compact|loop)(?:\s+([\s\S]*))?$/.exec(text);
    if (!match) return false;
    const [, name, arg = ''] = match;
    const hub = this.#hub;
    try {
      if (name === 'new') await hub.newChat(folder, 'new');
      else if (name === 'stop') await this.stop();
      else if (name === 'rename') {
        const title = arg.trim();
        // Without a title the chat's tab turns into its title field.
        if (!title) {
          hub.tabs.startRename(sid);
          return true;
        }
        await invokeCommand('chat_command_log', { folder, sid, text });
        await invokeCommand('session_rename', { folder, sid, title });
        await hub.fullRefresh();
        await invokeCommand('chat_command_note', { folder, sid, text: `Renamed → "${title}"` });
      } else if (name === 'compact') {
        await invokeCommand('chat_command_log', { folder, sid, text });
        await hub.refresh('transcript');
        await invokeCommand('session_compact', { folder, sid });
        await hub.refresh('transcript', 'active');
      } else if (name === 'loop') await this.#loopCommand(folder, sid, text, arg.trim());
    } catch (error) {
      hub.note(error);
    }
    return true;
  }

  /**
   * "/loop <interval> [x<times>] <prompt>" starts the chat's loop and "/loop stop" (off, cancel,
   * end) stops it; the core's refusal is noted in the chat. Neither reaches the agent, whose own
   * "/loop" would schedule the prompt out of Lumo's sight.
   */
  async #loopCommand(folder: string, sid: string, text: string, request: string): Promise<void> {
    const hub = this.#hub;
    if (!request) {
      if (hub.sid === sid) this.draft = text;
      showNotice('Say how often and what to do — /loop 5m check the deploy', 'info');
      return;
    }
    await invokeCommand('chat_command_log', { folder, sid, text });
    let note: string | null = null;
    try {
      if (/^(stop|off|cancel|end)$/i.test(request)) {
        if (!(await invokeCommand('loop_stop', { folder, sid }))) note = 'This chat has no loop to stop.';
      } else await invokeCommand('loop_start', { folder, sid, arg: request });
    } catch (error) {
      note = errorText(error);
    }
    if (note) await invokeCommand('chat_command_note', { folder, sid, text: note });
    await Promise.all([hub.trees.loadLoops(), hub.refresh('transcript', 'active')]);
  }

  async stop(): Promise<void> {
    const sid = this.#hub.sid;
    if (!sid) return;
    this.stopping = true;
    try {
      await invokeCommand('turn_stop', { sid });
    } catch (error) {
      this.#hub.note(error);
    } finally {
      this.stopping = false;
    }
  }
}
