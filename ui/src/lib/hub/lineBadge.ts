// A workspace's line-count badge from its `git_status`: lines added and removed since it started,
// split into what is committed and what is not yet, with the tooltip that spells both out.

export interface LineCounts {
  added: number;
  removed: number;
  addedCommitted: number;
  removedCommitted: number;
  addedPending: number;
  removedPending: number;
  /** Files not committed yet. */
  pending: number;
}

function count(record: Record<string, unknown>, key: string): number {
  const value = record[key];
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

/** The counts of a `git_status` record; none when there is no record. */
export function lineCounts(gitStatus: unknown): LineCounts | null {
  if (!gitStatus || typeof gitStatus !== 'object') return null;
  const record = gitStatus as Record<string, unknown>;
  return {
    added: count(record, 'added'),
    removed: count(record, 'removed'),
    addedCommitted: count(record, 'added_committed'),
    removedCommitted: count(record, 'removed_committed'),
    addedPending: count(record, 'added_pending'),
    removedPending: count(record, 'removed_pending'),
    pending: count(record, 'pending'),
  };
}

/** A count as the badge writes it: 1,000 and more in thousands with one decimal ("1.2k"). */
export function countText(n: number): string {
  return n >= 1000 ? `${(n / 1000).toFixed(1)}k` : String(n);
}

/** "+<added> −<removed>". */
export function linesText(added: number, removed: number): string {
  return `+${countText(added)} −${countText(removed)}`;
}

/** The badge shows only when some line count is not zero. */
export function badgeShown(c: LineCounts | null): c is LineCounts {
  return !!c && c.added + c.removed + c.addedCommitted + c.removedCommitted + c.addedPending + c.removedPending > 0;
}

/** Nothing is left uncommitted: the badge is marked done. */
export function badgeDone(c: LineCounts): boolean {
  return c.pending === 0 && c.addedPending === 0 && c.removedPending === 0;
}

export function badgeTitle(c: LineCounts): string {
  const parts = [`Since this workspace started: ${linesText(c.added, c.removed)}`];
  if (c.addedCommitted + c.removedCommitted > 0)
    parts.push(`committed: ${linesText(c.addedCommitted, c.removedCommitted)}`);
  if (c.addedPending + c.removedPending > 0)
    parts.push(`not committed yet: ${linesText(c.addedPending, c.removedPending)}`);
  else if (c.pending > 0) parts.push('not committed yet: new or deleted files');
  else parts.push('everything is committed');
  return parts.join(' · ');
}

/**
 * The split form: the committed and the not-yet-committed counts apart, each only when it has
 * lines; a record without the split gives its total as the committed part.
 */
export function splitBadge(c: LineCounts): { committed: string | null; pending: string | null } {
  const committed = c.addedCommitted + c.removedCommitted > 0;
  const pending = c.addedPending + c.removedPending > 0;
  if (!committed && !pending) return { committed: linesText(c.added, c.removed), pending: null };
  return {
    committed: committed ? linesText(c.addedCommitted, c.removedCommitted) : null,
    pending: pending ? linesText(c.addedPending, c.removedPending) : null,
  };
}
