// A fake core for the hub's state tests: project "/p" with one chat open, answering every read of
// the hub's refresh with an empty project.
import { useBridge } from '../lib/bridge';
import type { Session } from '../lib/hub/records';
import type { Entry, TranscriptPage } from '../lib/hub/transcript';
import { fakeCore, type CoreHandler } from './FakeSocket';

/** A page of the transcript holding `rows`. */
export function page(rows: Entry[], extra: Partial<TranscriptPage> = {}): TranscriptPage {
  return { rows, start: 0, end: 10, has_before: false, has_after: false, gen: 1, ...extra };
}

/**
 * A core with project "/p" and chat `active()` open that answers the hub's reads; `handle` answers
 * first (undefined: the default). Answers the calls it got.
 */
export function hubCore(active: () => Session | null, handle: CoreHandler = () => undefined) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    const own = handle(cmd, args);
    if (own !== undefined) return own;
    switch (cmd) {
      case 'lumo_active':
        return '/p';
      case 'session_active':
        return active();
      case 'transcript_page':
        return page([]);
      case 'sessions_changes':
        return { gen: 1, version: 1, reset: true, rows: [], gone: [] };
      case 'checkpoints_list':
      case 'workspace_changes':
      case 'workspace_files':
      case 'workspaces_list':
      case 'projects_recent':
      case 'attention_list':
      case 'harness_status':
        return [];
      case 'tasks_read':
        return '[]';
      case 'project_vcs':
        return { git: true };
      default:
        return null;
    }
  });
  useBridge(client);
  return calls;
}
