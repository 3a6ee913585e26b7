// The hub's "What's new": the version last seen, read at start to decide whether the release
// notes open, the sidebar's dot, and the record kept when the view closes.
import { invokeCommand } from '../bridge';
import { readSettings, writeSetting } from '../foundation/settings';
import { decisionAtStart, kSeenKey, notesBetween, showDot, type ReleaseNote } from './whatsNew';

export class WhatsNewState {
  current = $state<string | null>(null);
  seen = $state<string | null>(null);
  /** The notes the view shows while it is open. */
  shown = $state.raw<ReleaseNote[]>([]);
  readonly #notes: ReleaseNote[];

  constructor(notes: ReleaseNote[]) {
    this.#notes = notes;
  }

  get dot(): boolean {
    return this.current !== null && showDot(this.seen, this.current);
  }

  /** At start: true when the view should open with the notes since the version last seen. */
  async start(): Promise<boolean> {
    const [status, settings] = await Promise.all([invokeCommand('update_status'), readSettings()]);
    const current = status.current;
    const stored = settings[kSeenKey];
    const seen = typeof stored === 'string' ? stored : null;
    this.current = current;
    this.seen = seen;
    const decision = decisionAtStart(this.#notes, seen, current);
    if (decision === 'mark') {
      await this.#store(current);
      return false;
    }
    if (decision === 'none') return false;
    this.shown = notesBetween(this.#notes, seen, current);
    return true;
  }

  /** Opened from the sidebar or the palette: every version up to the running one. */
  openAll(): void {
    if (this.current !== null) this.shown = notesBetween(this.#notes, null, this.current);
  }

  /** The view closed: the running version counts as seen. */
  async close(): Promise<void> {
    const current = this.current;
    if (current === null) return;
    invokeCommand('analytics_track', { name: 'whatsnew_seen', props: { version: current } }).catch(() => {});
    await this.#store(current);
  }

  async #store(version: string): Promise<void> {
    await writeSetting(kSeenKey, version);
    this.seen = version;
  }
}
