// What both report forms hold while the user writes: the words, the files, the e-mail, what is
// known of the system and the account, and the sending. Each form adds what only it has.

import { invokeCommand } from '../bridge';
import { trackUiAction } from '../foundation/analytics';
import { ReportFiles } from './ReportFiles.svelte';
import { canSend, systemLines, type RecentError, type ReportContext, type ReportForm } from './reportText';
import { errorText } from '../foundation/errors';

export type ReportArea = 'report' | 'request';

export class ReportDraft {
  readonly files = new ReportFiles();
  description = $state('');
  email = $state('');
  busy = $state(false);
  error = $state('');
  unfolded = $state(false);
  /** The image shown large, or null. */
  large = $state<string | null>(null);
  /** Images whose preview failed to load: they show as plain chips. */
  broken = $state.raw<string[]>([]);
  context = $state.raw<ReportContext | null>(null);
  signedIn = $state(false);
  accountEmail = $state('');

  readonly area: ReportArea;
  readonly via: string;
  readonly #onClose: (id?: number) => void;

  constructor(area: ReportArea, via: string, onClose: (id?: number) => void) {
    this.area = area;
    this.via = via;
    this.#onClose = onClose;
  }

  get sendable(): boolean {
    return canSend(this.description, this.busy, this.signedIn, this.email);
  }

  get shownError(): string {
    return this.error || this.files.error;
  }

  get systemLines(): string[] {
    return systemLines(this.context, this.signedIn);
  }

  /** The system facts and the account, each on its own: a failure leaves the defaults. */
  loadFacts(): void {
    invokeCommand('report_context').then(
      (context) => (this.context = context),
      () => {},
    );
    invokeCommand('lumo_account_status').then(
      (status) => {
        this.signedIn = status?.signed_in === true;
        this.accountEmail = typeof status?.email === 'string' ? status.email : '';
      },
      () => {},
    );
  }

  /** The errors Lumo recorded lately, which the problem report may include; a failed read gives none. */
  async recentErrors(): Promise<RecentError[]> {
    try {
      const list = await invokeCommand('errlog_recent');
      return Array.isArray(list) ? list : [];
    } catch {
      return [];
    }
  }

  previewFailed(path: string): void {
    if (!this.broken.includes(path)) this.broken = [...this.broken, path];
  }

  cancel(): void {
    trackUiAction(this.area, 'cancel', { via: this.via });
    this.#onClose();
  }

  /** Escape closes the large image first, then the form. */
  escape(): void {
    if (this.large) this.large = null;
    else this.cancel();
  }

  /** Sends the form `build` makes; the form closes with the report's number, or shows the refusal. */
  async send(build: () => ReportForm | Promise<ReportForm>): Promise<void> {
    if (!this.sendable) return;
    this.busy = true;
    this.error = '';
    try {
      const id = await invokeCommand('report_send', { form: await build() });
      this.#onClose(id);
    } catch (error) {
      this.error = errorText(error);
    } finally {
      this.busy = false;
    }
  }
}
