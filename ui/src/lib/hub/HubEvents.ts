// The core's events as the hub takes them: a chat's live events, changes of the stored chats and
// workspaces, another chat made active, the context window's figures and an agent's history being
// read. Each asks the refresh queue for what it changed, or updates the state it names.

import { kRefreshKinds, type LiveEvent } from './liveRows';
import type { HubState } from './HubState.svelte';
import type { Session } from './records';

export class HubEvents {
  readonly #hub: HubState;

  constructor(hub: HubState) {
    this.#hub = hub;
  }

  onSessionEvent(payload: { sid?: string; event?: LiveEvent } | null): void {
    const hub = this.#hub;
    const sid = payload?.sid;
    const event = payload?.event;
    if (!sid || !event || typeof event.kind !== 'string') return;
    hub.trees.noteActivity(sid, event);
    if (sid !== hub.sid) return;
    if (event.kind === 'files') void hub.refresh('changes');
    else if (kRefreshKinds.has(event.kind)) void hub.refresh('transcript', 'active');
    else if (event.kind === 'turn_done') {
      hub.transcript.stopBuffering();
      void hub.refresh('transcript', 'active', 'tasks').then(() => {
        if (hub.sid === sid) hub.transcript.clearLive();
      });
    } else hub.transcript.addLive(event);
  }

  onStoreChanged(payload: { folder?: string; sid?: string; what?: string } | null): void {
    const hub = this.#hub;
    const folder = payload?.folder;
    const what = payload?.what;
    if (!folder) return;
    if (what === 'session' || what === 'workspaces') {
      void hub.refresh(`tree:${folder}`, ...(folder === hub.folder ? ['active'] : []));
      return;
    }
    if (
      folder === hub.folder &&
      payload?.sid === hub.sid &&
      (what === 'transcript' || what === 'tasks' || what === 'checkpoints')
    ) {
      void hub.refresh(what);
    }
  }

  onSessionChanged(payload: { id?: string; permission_mode?: string } | null): void {
    const hub = this.#hub;
    const id = payload?.id;
    if (!id) return;
    if (id === hub.sid) {
      void hub.refresh('active', ...(hub.folder ? [`tree:${hub.folder}`] : []));
      return;
    }
    hub.pendingSid = id;
    void hub.fullRefresh().then(() => {
      if (hub.pendingSid === id) hub.pendingSid = null;
    });
  }

  onContext(payload: { sid?: string; context?: Session['context'] } | null): void {
    const hub = this.#hub;
    if (payload?.sid && hub.active && payload.sid === hub.active.id)
      hub.active = { ...hub.active, context: payload.context ?? null };
  }

  onHistory(payload: { loading?: boolean; sid?: string } | null): void {
    const hub = this.#hub;
    if (!payload?.sid) return;
    if (payload.loading) hub.historyLoading = payload.sid;
    else if (hub.historyLoading === payload.sid) {
      hub.historyLoading = null;
      void hub.refresh('transcript');
    }
  }
}
