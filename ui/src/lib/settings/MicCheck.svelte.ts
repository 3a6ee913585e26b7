// The Permissions page's microphone check: asks the core, keeps the newest answer, and runs the
// row's button.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { kWindowsWords, type MicWords } from '../foundation/platformWords';
import { micRow, micStatusFrom, type MicRow, type MicStatus } from './microphone';

export class MicCheck {
  #words: MicWords = kWindowsWords.mic;
  /** Null before the first answer ("Checking…"). */
  status = $state<MicStatus | null>(null);
  readonly row: MicRow | null = $derived(this.status ? micRow(this.status, this.#words) : null);
  /** Why the system's settings didn't open, until the next try. */
  openError = $state('');
  #latest = 0;

  /** `words`: the system's words for what keeps the microphone from working. */
  constructor(words: MicWords = kWindowsWords.mic) {
    this.#words = words;
  }

  /** Checks the microphone again; an answer overtaken by a newer check is dropped. */
  async check(): Promise<MicStatus> {
    const mine = ++this.#latest;
    let status: MicStatus;
    try {
      status = micStatusFrom(await invokeCommand('permission_status', { kind: 'microphone' }));
    } catch (error) {
      console.warn('[settings] permission_status', error);
      status = micStatusFrom(null);
    }
    if (mine === this.#latest) this.status = status;
    return status;
  }

  /** The row's button. */
  async press(): Promise<void> {
    const row = this.row;
    if (!row) return;
    if (row.action === 'retry') {
      await this.check();
    } else if (row.action === 'sound') {
      await this.#open('sound');
    } else {
      const status = await this.check();
      if (status.known && !status.granted) await this.#open('microphone');
    }
  }

  async #open(kind: 'microphone' | 'sound'): Promise<void> {
    this.openError = '';
    try {
      await invokeCommand('open_privacy_settings', { kind });
    } catch (error) {
      this.openError = errorText(error);
    }
  }
}
