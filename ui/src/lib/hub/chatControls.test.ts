import { describe, expect, it } from 'vitest';
import { chatControls, undoQuestion, type Checkpoint, type EntryControls } from './chatControls';
import type { Entry } from './transcript';

// Two turns, each with its checkpoint; the first edited a file.
function twoTurns(): Entry[] {
  return [
    { kind: 'user', text: 'a', ts: 1000 },
    { kind: 'checkpoint', n: 1, ts: 1001 },
    { kind: 'tool', tool_kind: 'edit', status: 'completed', text: 'x.ts', ts: 1002 },
    { kind: 'files', n: 1, files: [{ path: 'x.ts' }], ts: 1003 },
    { kind: 'agent', text: 'done a', ts: 1004 },
    { kind: 'user', text: 'b', ts: 2000 },
    { kind: 'checkpoint', n: 2, ts: 2001 },
    { kind: 'agent', text: 'done b', ts: 2004 },
  ];
}
const kCheckpoints: Checkpoint[] = [
  { n: 1, ts: 1001 },
  { n: 2, ts: 2001 },
];

/** The controls as `{ts: controls}` for easy comparison. */
function byTs(
  entries: Entry[],
  busy = false,
  hasAfter = false,
  checkpoints = kCheckpoints,
): Record<number, EntryControls> {
  const out: Record<number, EntryControls> = {};
  for (const [entry, c] of chatControls(entries, { busy, hasAfter, checkpoints })) out[entry.ts] = c;
  return out;
}

describe('undo, redo and fork controls', () => {
  it('puts Undo on the newest turn and fork points on both turns', () => {
    expect(byTs(twoTurns())).toEqual({
      1000: { forkBefore: true },
      1004: { forkAfter: true },
      2000: { forkBefore: true },
      2004: { undo: { n: 2, files: 0 }, forkAfter: true },
    });
  });

  it('offers nothing but retries while busy, and no Undo or last fork with newer entries unloaded', () => {
    expect(byTs(twoTurns(), true)).toEqual({});
    const later = byTs(twoTurns(), false, true);
    expect(later[2004]).toBeUndefined();
    expect(later[2000]).toEqual({ forkBefore: true });
  });

  it('after an undo moves Undo to the turn before and Redo onto the undone reply; a redo restores it', () => {
    const undone = [...twoTurns(), { kind: 'undo', n: 2, since: 2000, ts: 3000 }];
    expect(byTs(undone)).toEqual({
      1000: { forkBefore: true },
      1004: { undo: { n: 1, files: 1 }, forkAfter: true },
      2004: { redo: true },
    });
    const redone = [...undone, { kind: 'redo', n: 2, ts: 3100 }];
    expect(byTs(redone)[2004]).toEqual({ undo: { n: 2, files: 0 }, forkAfter: true });
  });

  it.each([
    ['an outcome entry with no tool and no files', [{ kind: 'model_unavailable', ts: 2002 }]],
    ['a cleared context after the turn', [{ kind: 'cleared', ts: 2005 }]],
  ])('offers no Undo after %s', (_name, extra) => {
    const entries = twoTurns();
    entries.splice(7, 0, ...(extra as Entry[]));
    expect(byTs(entries.sort((a, b) => a.ts - b.ts))[2004]?.undo).toBeUndefined();
  });

  it('offers no Undo when the turn is not the newest checkpoint', () => {
    expect(byTs(twoTurns(), false, false, [{ n: 1, ts: 1001 }])[2004]?.undo).toBeUndefined();
  });
});

describe('retry control', () => {
  it('sits on the last error of a typed turn with its attachments and changed files', () => {
    const entries: Entry[] = [
      { kind: 'user', text: 'fix it', attachments: ['/p/a.png'], ts: 1 },
      { kind: 'tool', tool_kind: 'edit', status: 'completed', text: 'a.ts', ts: 2 },
      { kind: 'tool', tool_kind: 'edit', status: 'completed', text: 'a.ts', ts: 3 },
      { kind: 'error', text: 'boom', ts: 4 },
    ];
    expect(byTs(entries, true)[4]).toEqual({ retry: { text: 'fix it', paths: ['/p/a.png'], changed: 1 } });
    expect(byTs([...entries, { kind: 'agent', text: 'ok', ts: 5 }])[4]).toBeUndefined();
  });

  it('retries a spoken request by its time, without attachments', () => {
    const entries: Entry[] = [
      { kind: 'voice_turn', text: 'hello', ts: 10 },
      { kind: 'error', text: 'boom', ts: 11 },
    ];
    expect(byTs(entries)[11]).toEqual({ retry: { text: 'hello', paths: [], voice: 10, changed: 0 } });
  });
});

describe('undo question', () => {
  it.each([
    [1, 'claude', 'Claude Code', 'Undo this turn? Its files go back and Claude Code forgets it.'],
    [0, 'codex', 'Codex', 'Undo this turn? It changed no files and Codex forgets it.'],
    [2, 'pi', 'pi', 'Undo this turn? Its files go back; pi will still remember it.'],
  ])('%i files with %s', (files, harness, agent, text) => {
    expect(undoQuestion(files, harness, agent)).toBe(text);
  });
});

describe('outcome fixes', () => {
  it('offer the turn request again until a model answer is noted', () => {
    const entries: Entry[] = [
      { kind: 'user', text: 'go', ts: 1 },
      { kind: 'model_unavailable', model: 'x', ts: 2 },
    ];
    expect(byTs(entries, true)[2]).toEqual({
      outcome: { answered: false, retry: { text: 'go', paths: [], changed: 0 } },
    });
    // The note a model choice leaves, as the core writes it.
    const answered = [...entries, { kind: 'note', text: 'This chat now uses Sonnet', answers: 'model', ts: 3 }];
    expect(byTs(answered, true)[2]?.outcome?.answered).toBe(true);
    const otherNote = [...entries, { kind: 'note', text: 'Restored the workspace', ts: 3 }];
    expect(byTs(otherNote, true)[2]?.outcome?.answered).toBe(false);
  });
});

describe('implementing a plan', () => {
  it('is offered on the last reply made since plan mode started, and not while busy', () => {
    const at = (planSince: number, busy = false) =>
      [...chatControls(twoTurns(), { busy, hasAfter: false, checkpoints: [], planSince })]
        .filter(([, c]) => c.implementPlan)
        .map(([e]) => e.ts);
    expect(at(1500)).toEqual([2004]);
    expect(at(3000)).toEqual([]);
    expect(at(1500, true)).toEqual([]);
  });
});

describe('continuing an interrupted turn', () => {
  const kContinue = 'Lumo was closed in the middle of your last turn — check where you got to and continue.';
  const interrupted: Entry = {
    kind: 'interrupted',
    text: 'Lumo was closed while Codex was working.',
    continue: kContinue,
    ts: 3000,
  };
  it('is offered only while the entry is the latest and the chat is idle', () => {
    const cases: { entries: Entry[]; busy: boolean; hasAfter: boolean; offered: boolean }[] = [
      { entries: [...twoTurns(), interrupted], busy: false, hasAfter: false, offered: true },
      { entries: [...twoTurns(), interrupted], busy: true, hasAfter: false, offered: false },
      { entries: [...twoTurns(), interrupted], busy: false, hasAfter: true, offered: false },
      {
        entries: [interrupted, { kind: 'user', text: 'go on', ts: 4000 }],
        busy: false,
        hasAfter: false,
        offered: false,
      },
      { entries: [{ ...interrupted, continue: 7 }], busy: false, hasAfter: false, offered: false },
    ];
    for (const c of cases) {
      const controls = chatControls(c.entries, { busy: c.busy, hasAfter: c.hasAfter, checkpoints: [] });
      expect(controls.get(c.entries[c.entries.length - 1]!)?.continueText).toBe(c.offered ? kContinue : undefined);
      expect(controls.get(interrupted)?.continueText).toBe(c.offered ? kContinue : undefined);
    }
  });
});
