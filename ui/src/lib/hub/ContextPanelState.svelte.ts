// The panel the composer's context ring opens: the chat's context as the core breaks it down,
// read each time the panel opens, and a compaction asked from there, which answers with the new
// breakdown. A failure shows in the panel.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import type { PlanLimits } from './context';

export interface ContextDetails {
  categories?: { name: string; tokens: number }[];
  autocompact_at?: number | null;
  can_compact?: boolean;
  compacted?: { at: number; before?: number; after?: number | null } | null;
  limits?: PlanLimits | null;
  /** The label of the chat's agent account the limits are of. */
  account?: string | null;
}

export class ContextPanelState {
  open = $state(false);
  details = $state.raw<ContextDetails | null>(null);
  loading = $state(false);
  compacting = $state(false);
  error = $state('');

  close(): void {
    this.open = false;
  }

  /** Opens the panel and reads the breakdown of chat `sid`, or closes it. */
  async toggle(folder: string, sid: string): Promise<void> {
    this.open = !this.open;
    if (!this.open) return;
    this.error = '';
    this.loading = true;
    try {
      this.details = (await invokeCommand('session_context', { folder, sid })) as ContextDetails;
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.loading = false;
    }
  }

  async compact(folder: string, sid: string): Promise<void> {
    this.compacting = true;
    this.error = '';
    try {
      this.details = (await invokeCommand('session_compact', { folder, sid })) as ContextDetails;
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.compacting = false;
    }
  }
}
