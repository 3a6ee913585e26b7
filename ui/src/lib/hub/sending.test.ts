import { describe, expect, it } from 'vitest';
import { putBack, requestReachedTranscript, takeBack } from './sending';

describe('a failed send', () => {
  const sentAt = 1_000_000;
  it.each([
    {
      name: 'the turn began: its user entry is there',
      rows: [{ kind: 'user', ts: sentAt + 40, text: 'Fix it' }],
      got: true,
    },
    {
      name: 'an earlier request with the same words does not count',
      rows: [{ kind: 'user', ts: sentAt - 60_000, text: 'Fix it' }],
      got: false,
    },
    { name: 'another request', rows: [{ kind: 'user', ts: sentAt + 40, text: 'Something else' }], got: false },
    {
      name: "the agent's words are no request",
      rows: [{ kind: 'agent', ts: sentAt + 40, text: 'Fix it' }],
      got: false,
    },
    { name: 'nothing was written', rows: [], got: false },
  ])('$name', ({ rows, got }) => {
    expect(requestReachedTranscript(rows, 'Fix it', sentAt)).toBe(got);
  });

  it('goes back before what was typed meanwhile, its attachments first and once', () => {
    expect(putBack({ text: '', paths: [] }, 'Fix it', ['/a.png'])).toEqual({ text: 'Fix it', paths: ['/a.png'] });
    expect(putBack({ text: 'and more', paths: ['/b.png', '/a.png'] }, 'Fix it', ['/a.png'])).toEqual({
      text: 'Fix it\nand more',
      paths: ['/a.png', '/b.png'],
    });
  });
});

describe('requests a stopped turn handed back', () => {
  it.each([
    {
      name: 'come before the draft in their order, a blank line apart, their attachments after its own',
      draft: { text: 'my draft ', paths: ['/b.png'] },
      returned: [{ text: ' first ' }, { text: 'second', paths: ['/a.png', '/b.png'] }],
      want: { text: 'first\n\nsecond\n\nmy draft', paths: ['/b.png', '/a.png'] },
    },
    {
      name: 'into an empty draft, an attachment-only request adding no empty paragraph',
      draft: { text: '', paths: [] },
      returned: [{ text: '', paths: ['/a.png'] }, { text: 'look' }],
      want: { text: 'look', paths: ['/a.png'] },
    },
  ])('$name', ({ draft, returned, want }) => {
    expect(takeBack(draft, returned)).toEqual(want);
  });
});
