import { describe, expect, test } from 'vitest';
import { arrangeEntries } from './entries';
import { reviewFields, reviewMark } from './reviewSteps';
import type { Entry } from './transcript';

// A reviewer's step as Codex's adapter reports it: the assessment's id, and the verdict's lines.
const review = (status: string, output: string, id = 'guardian_assessment:call_7'): Entry => ({
  kind: 'tool',
  ts: 1,
  id,
  tool_kind: 'other',
  text: 'Guardian review',
  status,
  output,
});

const kDenied = [
  'Status: denied',
  'Action: rm -rf build',
  '  --no-preserve-root',
  'Risk: high',
  'Authorization: none',
  'Rationale: deletes outside the project',
].join('\n');

describe("Codex's reviewer steps", () => {
  test('reads the verdict, an action that goes on over lines included', () => {
    expect(reviewFields(kDenied)).toEqual({
      status: 'denied',
      action: 'rm -rf build\n--no-preserve-root',
      risk: 'high',
      authorization: 'none',
      rationale: 'deletes outside the project',
    });
  });

  test.each([
    [
      review('completed', kDenied),
      'Blocked',
      "Codex's reviewer blocked this · high risk — deletes outside the project",
    ],
    [
      review('completed', 'status: REJECTED\nrisk: medium'),
      'Blocked',
      "Codex's reviewer blocked this · medium risk — no reason given",
    ],
    [review('in_progress', 'Action: git push'), 'Reviewing', 'git push'],
    [review('in_progress', ''), 'Reviewing', "Codex's reviewer is checking this step"],
    [review('completed', 'Status: approved\nAction: npm test\nRisk: low'), 'Reviewed', 'allowed · low risk — npm test'],
    [review('completed', 'Status: approved', 'call_1'), 'Reviewed', 'allowed · unknown risk — Guardian review'],
  ])('%o shows as %s', (entry, name, title) => {
    expect(reviewMark(entry)).toMatchObject({ name, title });
  });

  test('marks only the reviewer’s steps, and their rows say what the review did', () => {
    expect(reviewMark({ kind: 'tool', ts: 1, id: 'call_1', text: 'npm test', status: 'completed' })).toBeNull();
    expect(reviewMark({ kind: 'agent', ts: 1, id: 'guardian_assessment:x' })).toBeNull();
    expect(reviewMark(review('completed', kDenied))!.rowTitle).toBe(
      "Codex's auto-review stopped this step — click for its reasons",
    );
    expect(reviewMark(review('completed', 'Status: approved'))!.rowTitle).toBe(
      "Codex's auto-review checked this step — click for its reasons",
    );
  });

  test('a blocked step stays out of a fold, an allowed one folds with the rest', () => {
    const run = (reviewed: Entry): string[] =>
      arrangeEntries(
        [
          { kind: 'tool', ts: 1, id: 'a', tool_kind: 'execute', status: 'completed' },
          reviewed,
          { kind: 'tool', ts: 3, id: 'b', tool_kind: 'read', status: 'completed' },
        ],
        ['k1', 'k2', 'k3'],
        { fold: true },
      ).map((row) => (row.type === 'fold' ? `fold:${row.label}` : String(row.entry.id)));
    expect(run(review('completed', 'Status: approved'))).toEqual([
      'fold:Ran 1 command · read 1 file · did 1 other step',
    ]);
    expect(run(review('completed', kDenied))).toEqual(['a', 'guardian_assessment:call_7', 'b']);
  });
});
