// Codex's auto-review of a step, as its reviewer's tool call reports it: the output's "Status:",
// "Action:", "Risk:", "Authorization:" and "Rationale:" lines give the verdict the step row shows
// in place of a tool's name, with the reasons in its titles.

import type { Entry } from './transcript';

export interface ReviewMark {
  /** "Blocked", "Reviewing" or "Reviewed". */
  name: string;
  /** The mark's own title: the verdict and its reasons. */
  title: string;
  /** The row's title. */
  rowTitle: string;
  blocked: boolean;
}

const kField = /^(status|action|risk|authorization|rationale)\s*:\s*(.*)$/i;
const kBlocked = /^(denied|rejected|blocked)\b/i;
const kOpen = /^(in_progress|in progress|pending|running|reviewing)\b/i;

/** Whether a tool entry is a step of Codex's reviewer. */
export function isReviewStep(entry: Entry): boolean {
  if (entry.kind !== 'tool') return false;
  if (String(entry.id ?? '').startsWith('guardian_assessment:')) return true;
  return (
    String(entry.text ?? '')
      .trim()
      .toLowerCase() === 'guardian review'
  );
}

/** The reviewer's fields, by lower-case name; a line without a name continues the field before it. */
export function reviewFields(output: string): Record<string, string> {
  const fields: Record<string, string> = {};
  let last: string | null = null;
  for (const line of output.split('\n')) {
    const match = kField.exec(line.trim());
    if (match) {
      last = match[1]!.toLowerCase();
      fields[last] = match[2]!.trim();
    } else if (last && line.trim()) fields[last] = `${fields[last]}\n${line.trim()}`.trim();
  }
  return fields;
}

/** The mark of a reviewer's step; null for any other entry. */
export function reviewMark(entry: Entry): ReviewMark | null {
  if (!isReviewStep(entry)) return null;
  const fields = reviewFields(typeof entry.output === 'string' ? entry.output : '');
  const status = fields.status ?? '';
  const risk = fields.risk || 'unknown';
  if (kBlocked.test(status))
    return {
      name: 'Blocked',
      title: `Codex's reviewer blocked this · ${risk} risk — ${fields.rationale || 'no reason given'}`,
      rowTitle: "Codex's auto-review stopped this step — click for its reasons",
      blocked: true,
    };
  const done = entry.status === 'completed' || entry.status === 'complete' || entry.status === 'failed';
  if (kOpen.test(status) || (!status && !done))
    return {
      name: 'Reviewing',
      title: fields.action || "Codex's reviewer is checking this step",
      rowTitle: "Codex's auto-review checked this step — click for its reasons",
      blocked: false,
    };
  return {
    name: 'Reviewed',
    title: `allowed · ${risk} risk — ${fields.action || String(entry.text ?? '')}`,
    rowTitle: "Codex's auto-review checked this step — click for its reasons",
    blocked: false,
  };
}
