// Which report form the hub shows: neither opens while one of them is open; the problem report
// takes the hub's picture first, and a form that sent thanks the user with the report's number.
// Besides the hub's own buttons, an error card and the notch bar's menu open the problem report.

import { invokeCommand } from '../bridge';
import { showNotice } from '../hub/notices';
import { type ReportSeed } from './reportText';
import { errorText } from '../foundation/errors';

export type OpenForm =
  | {
      kind: 'report';
      via: string;
      shot: string | null;
      shotErr: string | null;
      chat: { folder: string; sid: string; title?: string } | null;
      seed: ReportSeed | null;
    }
  | { kind: 'request'; via: string };

export class ReportForms {
  open = $state.raw<OpenForm | null>(null);
  private opening = false;

  async openReport(
    via: string,
    chat: { folder: string; sid: string; title?: string } | null = null,
    seed: ReportSeed | null = null,
  ): Promise<void> {
    if (this.open || this.opening) return;
    this.opening = true;
    let shot: string | null = null;
    let shotErr: string | null = null;
    try {
      shot = await invokeCommand('report_snapshot');
    } catch (error) {
      shotErr = errorText(error);
    } finally {
      this.opening = false;
    }
    this.open = { kind: 'report', via, shot, shotErr, chat, seed };
  }

  /** The notch bar's request waits in the core until the hub takes it; taken, the report opens. */
  async takeNotchRequest(chat: { folder: string; sid: string; title?: string } | null): Promise<void> {
    if (await invokeCommand('hub_take_report')) await this.openReport('notch', chat);
  }

  openRequest(via: string): void {
    if (this.open || this.opening) return;
    this.open = { kind: 'request', via };
  }

  closed(id?: number): void {
    const kind = this.open?.kind;
    this.open = null;
    if (typeof id !== 'number') return;
    const what = kind === 'request' ? 'idea' : 'report';
    showNotice(`Thanks — we got your ${what} (#${id}). We'll reply by email.`, 'info');
  }
}
