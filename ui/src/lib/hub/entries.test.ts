import { describe, expect, test } from 'vitest';
import {
  arrangeEntries,
  errorReportable,
  errorTitle,
  foldLabel,
  foldText,
  keepUnchangedRows,
  outlineMessages,
  stripReplyMarkers,
  toolLabel,
} from './entries';
import type { Entry } from './transcript';

function arrange(list: Entry[], fold = false) {
  return arrangeEntries(
    list,
    list.map((_, i) => `k${i}`),
    { fold },
  );
}

describe('transcript entries', () => {
  test('reply markers are removed, an unclosed memory block hides the rest', () => {
    expect(stripReplyMarkers('Done.\nLUMO-SAY: all good\n**LUMO-PROJECT**: x')).toBe('Done.');
    expect(stripReplyMarkers('a\n`LUMO-MEMORY`: start\nsecret\n`LUMO-END`\nb')).toBe('a\nb');
    expect(stripReplyMarkers('a\nLUMO-MEMORY:\nnever closed\nmore')).toBe('a');
  });

  test('undone turns are dimmed until redone; hidden kinds and sub-agent steps are not rows', () => {
    const list: Entry[] = [
      { kind: 'user', ts: 1, text: 'one' },
      { kind: 'agent', ts: 2, text: 'r1' },
      { kind: 'user', ts: 3, text: 'two' },
      { kind: 'tool', ts: 4, parent: 'sub', text: 'inner' },
      { kind: 'agent', ts: 5, text: 'r2' },
      { kind: 'undo', ts: 6, n: 2, since: 3 },
    ];
    const rows = arrange(list);
    expect(rows.map((r) => (r.type === 'entry' ? [r.entry.text, r.dimmed] : null))).toEqual([
      ['one', false],
      ['r1', false],
      ['two', true],
      ['r2', true],
    ]);
    expect(arrange([...list, { kind: 'redo', ts: 7, n: 2 }]).some((r) => r.dimmed)).toBe(false);
  });

  test('the steps that run the hand-off tool are not rows, under each name the agents give it', () => {
    const steps: Entry[] = [
      { kind: 'tool', ts: 1, id: 'a', text: 'mcp__lumo__handoff' },
      { kind: 'tool', ts: 2, id: 'b', title: 'python3 ~/.lumo/bin/lumo_handoff.py ch-1 done "ok"' },
      { kind: 'tool', ts: 3, id: 'c', text: 'lumo handoff' },
      { kind: 'tool', ts: 4, id: 'd', text: 'Read lumo_handoff notes' },
    ];
    expect(arrange(steps).map((r) => (r.type === 'entry' ? r.entry.id : ''))).toEqual(['d']);
  });

  test('a failed first try is hidden when the agent had not started, marked failed when it had', () => {
    const before: Entry[] = [
      { kind: 'user', ts: 1, text: 'try' },
      { kind: 'error', ts: 2, text: 'overloaded' },
      { kind: 'user', ts: 3, text: 'try' },
      { kind: 'agent', ts: 4, text: 'ok' },
    ];
    expect(arrange(before).map((r) => (r.type === 'entry' ? r.entry.ts : 0))).toEqual([3, 4]);
    const after: Entry[] = [before[0]!, { kind: 'tool', ts: 1.5, status: 'completed' }, ...before.slice(1)];
    const rows = arrange(after);
    expect(rows[0]).toMatchObject({ failed: true });
    // An error with no reply after it shows.
    expect(arrange(before.slice(0, 2)).map((r) => (r.type === 'entry' ? r.entry.kind : ''))).toEqual(['user', 'error']);
  });

  test('folding: one finished step stays a row, a command, a read and a thought fold into one', () => {
    const single = arrange([{ kind: 'tool', ts: 1, tool_kind: 'execute', status: 'completed' }], true);
    expect(single[0]!.type).toBe('entry');
    const rows = arrange(
      [
        { kind: 'tool', ts: 1, tool_kind: 'execute', status: 'completed' },
        { kind: 'tool', ts: 2, tool_kind: 'read', status: 'completed' },
        { kind: 'thought', ts: 3, secs: 6 },
        { kind: 'agent', ts: 4, text: 'done' },
      ],
      true,
    );
    expect(rows[0]).toMatchObject({ type: 'fold', label: 'Ran 1 command · read 1 file · 6s' });
    expect(rows[1]!.type).toBe('entry');
    expect(
      foldLabel([
        { kind: 'thought', ts: 1 },
        { kind: 'thought', ts: 2 },
      ]),
    ).toBe('Thought');
    expect(foldLabel([{ kind: 'thought', ts: 1, secs: 2 }])).toBe('Thought for 5s');
  });

  test.each([
    ['429 Too Many Requests', 'Rate limit hit', false],
    ['Invalid API key', 'Sign-in needed', false],
    ['fetch failed: ECONNRESET', 'API error', true],
    ['segfault in tool', 'The agent hit an error', true],
  ])('error card title of %s', (text, title, reportable) => {
    expect(errorTitle(text)).toBe(title);
    expect(errorReportable(errorTitle(text))).toBe(reportable);
  });

  test('tool labels and folding of huge texts', () => {
    expect([toolLabel('execute'), toolLabel('browse'), toolLabel(undefined)]).toEqual(['Bash', 'Browse', 'Tool']);
    expect(foldText('short').folded).toBe(false);
    const huge = foldText('x\n'.repeat(10_000));
    expect(huge.folded).toBe(true);
    expect(huge.head.split('\n')).toHaveLength(40);
    expect(foldText('y'.repeat(1_000_000)).head).toHaveLength(4000);
  });

  test('rows a page or an undo did not change stay the same objects; changed rows are new', () => {
    const step = (ts: number): Entry => ({ kind: 'tool', ts, status: 'completed', tool_kind: 'read', text: `f${ts}` });
    const older: Entry[] = [
      { kind: 'user', ts: 1, text: 'old' },
      { kind: 'agent', ts: 2, text: 'r0' },
    ];
    const shown: Entry[] = [
      { kind: 'user', ts: 3, text: 'one' },
      step(4),
      step(5),
      { kind: 'agent', ts: 6, text: 'r1' },
    ];
    const byKey = (list: Entry[]) =>
      arrangeEntries(
        list,
        list.map((e) => `o${e.ts}`),
        { fold: true },
      );
    const before = byKey(shown);
    const paged = keepUnchangedRows(before, byKey([...older, ...shown]));
    expect(paged.slice(2)).toEqual(before);
    paged.slice(2).forEach((row, i) => expect(row).toBe(before[i]));
    expect(paged.map((r) => r.key)).toEqual(['o1', 'o2', 'o3', 'f-o4', 'o6']);

    // An undo dims the turn: its rows are drawn anew, the earlier ones stay.
    const undone = keepUnchangedRows(paged, byKey([...older, ...shown, { kind: 'undo', ts: 7, n: 1, since: 3 }]));
    expect(undone[0]).toBe(paged[0]);
    expect(undone[2]).not.toBe(paged[2]);
    expect(undone[2]).toMatchObject({ dimmed: true });
    // A fold that gains a step is new too.
    const grown = keepUnchangedRows(before, byKey([...shown.slice(0, 3), step(5.5), shown[3]!]));
    expect(grown[0]).toBe(before[0]);
    expect(grown[1]).not.toBe(before[1]);
  });
});

describe("the outline of the user's messages", () => {
  test("lists the last shown user messages with text or files, not the notes sent in the user's place", () => {
    const user = (text: string, extra: Partial<Entry> = {}): Entry => ({ kind: 'user', ts: 1, text, ...extra });
    const rows = arrange([
      user('First'),
      { kind: 'agent', ts: 2, text: 'Reply' },
      user('[Lumo: the workspace changed]'),
      user('  ', { attachments: ['a.png', 'b.png'] } as Partial<Entry>),
      user(''),
      user('Second'),
      user('Third'),
    ]);
    expect(outlineMessages(rows, 10).map((m) => m.label)).toEqual(['First', '2 attachments', 'Second', 'Third']);
    expect(outlineMessages(rows, 10)[0]!.key).toBe('k0');
    // Never fewer than three.
    expect(outlineMessages(rows, 1).map((m) => m.label)).toEqual(['2 attachments', 'Second', 'Third']);
  });
});
