import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore, type CoreHandler } from '../../test/FakeSocket';
import { TranscriptState } from './TranscriptState.svelte';
import type { Entry, TranscriptPage } from './transcript';

afterEach(() => useBridge(null));

const rows = (from: number, to: number): Entry[] =>
  Array.from(
    { length: to - from },
    (_, i) => ({ kind: 'agent', text: `e${from + i}`, ts: from + i, o: from + i }) as Entry,
  );

function page(start: number, end: number, extra: Partial<TranscriptPage> = {}): TranscriptPage {
  return { rows: rows(start, end), start, end, has_before: start > 0, has_after: false, gen: 1, ...extra };
}

function core(handle: CoreHandler) {
  const calls: [string, Record<string, unknown>][] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    return handle(cmd, args);
  });
  useBridge(client);
  return calls;
}

describe("the open chat's transcript", () => {
  it('drops every answer that comes after the user opened another chat', async () => {
    let current = 's1';
    const transcript = new TranscriptState(() => current);
    core((cmd) => {
      // The user goes to another chat while the page is on its way.
      current = 's2';
      return cmd === 'session_live' ? [{ kind: 'text', seq: 1, text: 'x' }] : page(0, 5);
    });
    await transcript.loadNewest('/p', 's1');
    await transcript.jumpToEntry('/p', 's1', 3);
    transcript.reset('s1', true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect([transcript.window.rows, transcript.jumpTo, transcript.live]).toEqual([[], null, []]);
  });

  it('shows the page fetched ahead when scrolling back, and drops a page that no longer borders the window', async () => {
    const transcript = new TranscriptState(() => 's1');
    const calls = core((cmd, args) => (args.before === 100 ? page(0, 100) : page(100, 200)));
    await transcript.loadNewest('/p', 's1');
    expect(calls.map(([, args]) => args.before)).toEqual([null, 100]);
    await transcript.loadPage('/p', 's1', 'older');
    expect(calls.length).toBe(2);
    expect([transcript.window.start, transcript.window.end, transcript.window.rows.length]).toEqual([0, 200, 200]);

    // The newest page loads again while an older page is on its way: that page is dropped.
    const moving = new TranscriptState(() => 's1');
    core((cmd, args) => (args.before === 100 ? page(0, 100) : page(100, 200)));
    await moving.loadNewest('/p', 's1');
    const older = moving.loadPage('/p', 's1', 'older');
    await moving.loadNewest('/p', 's1');
    moving.window = { ...moving.window, start: 150 };
    await older;
    expect(moving.window.start).toBe(150);
  });

  it('shows only the entries of a transcript with lines that read as JSON but are no entries', async () => {
    // A damaged or hand-edited line such as `null` comes from the core as it is.
    const odd = [null, 7, 'text', [1, 2]] as unknown as Entry[];
    const transcript = new TranscriptState(() => 's1');
    core((cmd, args) =>
      cmd === 'transcript_since'
        ? { rows: [...odd, ...rows(10, 11)], offset: 11, gen: 1 }
        : args.before === 5
          ? page(0, 5, { rows: [...odd, ...rows(0, 5)] })
          : page(5, 10, { rows: [...rows(5, 7), ...odd, ...rows(7, 10)] }),
    );
    transcript.optimistic = [{ kind: 'user', text: 'sent', ts: 99 }];
    await transcript.loadNewest('/p', 's1');
    await transcript.loadPage('/p', 's1', 'older');
    await transcript.follow('/p', 's1');
    await transcript.jumpToEntry('/p', 's1', 3);
    expect(transcript.window.rows.map((row) => row.o)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
    expect(transcript.optimistic.map((entry) => entry.text)).toEqual(['sent']);
  });

  it('follows the newest entries, or says newer ones wait while the window is away from the end', async () => {
    const transcript = new TranscriptState(() => 's1');
    const calls = core((cmd) =>
      cmd === 'transcript_since' ? { rows: rows(10, 12), offset: 12, gen: 1 } : page(0, 10, { has_before: false }),
    );
    await transcript.follow('/p', 's1');
    transcript.sticking = false;
    await transcript.follow('/p', 's1');
    expect(calls.map(([cmd, args]) => [cmd, args.offset ?? null])).toEqual([
      ['transcript_page', null],
      ['transcript_since', 10],
    ]);
    expect([transcript.window.rows.length, transcript.newerAway]).toEqual([12, true]);
    transcript.newerAway = false;
    transcript.window = { ...transcript.window, hasAfter: true };
    await transcript.follow('/p', 's1');
    expect([calls.length, transcript.newerAway]).toEqual([2, true]);
  });
});
