import { describe, expect, test } from 'vitest';
import { loopEndLine, noteControls, resumeTime } from './noteControls';
import type { Entry } from './transcript';

const e = (kind: string, more: Record<string, unknown> = {}): Entry => ({ kind, ts: 1, text: kind, ...more });
const noon = new Date(2026, 0, 5, 12, 0).getTime(); // a Monday

describe('the notes’ buttons', () => {
  // Each case: the entries, and the controls by entry index while idle at the newest entries.
  test.each([
    ['a limit wait', [e('user'), e('limit_wait', { at: noon })], { 1: { resumeAt: noon, resume: true } }],
    ['a limit wait a note follows', [e('limit_wait', { at: noon }), e('note')], {}],
    [
      'a limit wait a step follows',
      [e('limit_wait', { at: noon }), e('tool')],
      { 0: { resumeAt: noon, resume: true } },
    ],
    ['a limit wait without its time', [e('limit_wait')], {}],
    ['an interrupted turn', [e('interrupted', { continue: 'Go on' }), e('session')], { 0: { continueText: 'Go on' } }],
    ['an interrupted turn answered', [e('interrupted', { continue: 'Go on' }), e('user')], {}],
    ['a merged pull request', [e('agent'), e('merged'), e('checkpoint')], { 1: { merged: true } }],
    ['a merged one archived since', [e('merged'), e('autoarchived', { ws: 'w1' })], { 1: { restore: 'w1' } }],
    ['an archived one kept', [e('autoarchived', { ws: 'w1', kept: true })], {}],
    ['an archived one without its workspace', [e('autoarchived')], {}],
    ['an archived one then a reply', [e('autoarchived', { ws: 'w1' }), e('agent')], {}],
    ['a branch left', [e('branch', { state: 'off' }), e('agent')], { 0: { adopt: '' } }],
    ['a branch left, named', [e('branch', { state: 'off', to: 'lumo/fox' })], { 0: { adopt: 'lumo/fox' } }],
    ['a branch moved back', [e('branch', { state: 'off' }), e('branch', { state: 'moved' })], {}],
  ])('%s', (_, entries, expected) => {
    expect(Object.fromEntries(noteControls(entries as Entry[], true, true))).toEqual(expected);
  });

  test('while busy or away from the newest entries only the wait’s time and Restore stay', () => {
    const entries = [
      e('merged'),
      e('autoarchived', { ws: 'w1' }),
      e('branch', { state: 'off' }),
      e('interrupted', { continue: 'Go on' }),
      e('limit_wait', { at: noon }),
    ];
    const expected = { 1: { restore: 'w1' }, 4: { resumeAt: noon } };
    expect(Object.fromEntries(noteControls(entries, false, true))).toEqual(expected);
    expect(Object.fromEntries(noteControls(entries, true, false))).toEqual(expected);
  });
});

describe('the notes’ times', () => {
  test.each([
    [new Date(2026, 0, 5, 18, 30).getTime(), '18:30'],
    [new Date(2026, 0, 6, 0, 5).getTime(), 'tomorrow 00:05'],
    [new Date(2026, 0, 8, 9, 0).getTime(), 'Thursday 09:00'],
  ])('a wait until %i reads %s', (at, text) => {
    expect(resumeTime(at, noon)).toBe(text);
  });

  test('a loop tells its last day', () => {
    expect(loopEndLine(new Date(2026, 0, 12, 9, 5).getTime())).toBe(
      ' It ends Monday, 12 January, 09:05 at the latest — after 7 days.',
    );
  });
});
