import { describe, expect, it } from 'vitest';
import {
  approval,
  byProject,
  canPick,
  chatLine,
  chatList,
  choiceTag,
  filterChats,
  footerHint,
  includesSummary,
  isApproveKey,
  kFilterFrom,
  rowLine,
  type ReviewChat,
} from './review';

const target: ReviewChat = { sid: 't', title: 'Fix login', project: 'web', workspace: 'auth', agent: 'claude' };
const other: ReviewChat = {
  sid: 'o',
  title: '',
  project: 'api',
  workspace: null,
  agent: 'codex',
  about: 'the rate limit',
};

describe('the destination', () => {
  it('lists the target first when the candidates leave it out, and names each chat', () => {
    expect(chatList({ target, candidates: [other] }).map((c) => c.sid)).toEqual(['t', 'o']);
    expect(chatList({ target, candidates: [other, target] }).map((c) => c.sid)).toEqual(['o', 't']);
    expect(chatLine(target)).toBe('web · auth · Claude Code');
    expect(chatLine({ sid: 'x', agent: 'mystery' })).toBe('main · mystery');
    expect(rowLine(other)).toBe('main · Codex — the rate limit');
  });

  it.each([
    { chosen: 't', routed: false, tag: 'Current session' },
    { chosen: 't', routed: true, tag: 'Routed by voice' },
    { chosen: 'o', routed: true, tag: 'Changed — becomes the current session' },
  ])('the tag for $chosen (routed $routed): $tag', ({ chosen, routed, tag }) => {
    expect(choiceTag({ router: true, routed, target, candidates: [other] }, chosen)).toBe(tag);
  });

  it('is a choice only when one voice serves several chats', () => {
    expect(canPick({ router: true, target, candidates: [other] }, 't')).toBe(true);
    expect(canPick({ router: false, target, candidates: [other] }, 't')).toBe(false);
    expect(canPick({ router: true, target, candidates: [] }, 't')).toBe(false);
  });

  it('choosing the target again sends no chat; another chat is sent', () => {
    expect(approval('Do it', 't', 't')).toEqual({ approved: true, text: 'Do it', sid: null });
    expect(approval('Do it', 'o', 't')).toEqual({ approved: true, text: 'Do it', sid: 'o' });
  });

  it('filters from nine chats by title, project, workspace and agent, and groups by project', () => {
    const chats = Array.from({ length: kFilterFrom }, (_, i) => ({ ...other, sid: `c${i}`, title: `Chat ${i}` }));
    expect(kFilterFrom).toBe(9);
    expect(filterChats([...chats, target], 'CLAUDE').map((c) => c.sid)).toEqual(['t']);
    expect(filterChats([...chats, target], 'chat 3').map((c) => c.sid)).toEqual(['c3']);
    expect(filterChats(chats, 'nothing like it')).toEqual([]);
    expect(byProject([other, target, { ...other, sid: 'o2' }]).map((g) => [g.project, g.chats.length])).toEqual([
      ['api', 2],
      ['web', 1],
    ]);
  });
});

describe('what goes along and the footer', () => {
  it.each([
    [{}, 'Includes: nothing else'],
    [{ shots: ['/s/1.png'] }, 'Includes: 1 screenshot'],
    [
      { convo: ['a', 'b'], shots: ['/s/1.png', '/s/2.png'], attach: ['/f'] },
      'Includes: 2 lines of conversation · 2 screenshots · 1 attachment',
    ],
    [{ convo: ['a'] }, 'Includes: 1 line of conversation'],
  ])('%j gives %j', (review, summary) => {
    expect(includesSummary(review)).toBe(summary);
  });

  it('tells an edit apart from the request as it came, in the words of this system', () => {
    expect(footerHint(' Fix it ', 'Fix it')).toBe('Ctrl+Enter to approve · esc to cancel');
    expect(footerHint('Fix it better', 'Fix it')).toBe('Edited — your version is sent as the request.');
  });

  it.each([
    [{ key: 'Enter', ctrlKey: true, altKey: false, metaKey: false }, true],
    [{ key: 'Enter', ctrlKey: true, altKey: true, metaKey: false }, false],
    [{ key: 'Enter', ctrlKey: true, altKey: false, metaKey: true }, false],
    [{ key: 'Enter', ctrlKey: false, altKey: false, metaKey: false }, false],
  ])('Ctrl+Enter approves: %j → %s', (event, approves) => {
    expect(isApproveKey(event)).toBe(approves);
  });
});
