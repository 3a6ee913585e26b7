import { describe, expect, it } from 'vitest';
import { ageGroup, agentTitle, groupRows, homeRows, searchRows } from './home';
import { badgeDone, badgeShown, badgeTitle, countText, lineCounts, splitBadge } from './lineBadge';
import type { Session, Workspace } from './records';

// Local times, so the calendar-day rules hold in any time zone the tests run in.
const at = (day: number, hour = 12, minute = 0) => new Date(2026, 11, day, hour, minute).getTime();
const now = at(21, 0, 30);

const ws = (id: string, fields: Partial<Workspace> = {}): Workspace => ({
  id,
  name: id,
  branch: `lumo/${id}`,
  ...fields,
});
const chat = (id: string, workspace: string, fields: Partial<Session> = {}): Session => ({
  id,
  workspace_id: workspace,
  harness: 'codex',
  ...fields,
});

describe('home overview', () => {
  it('groups by calendar days, not by hours passed', () => {
    const cases: [number, string][] = [
      [at(21, 0, 0), 'Today'],
      [at(22, 9), 'Today'],
      [at(20, 23, 59), 'Yesterday'],
      [at(20, 0, 0), 'Yesterday'],
      [at(15), 'This week'],
      [at(14), 'Last week'],
      [at(11), 'Last week'],
      [at(8), 'Last week'],
      [at(7), 'This month'],
      [new Date(2026, 10, 22, 12).getTime(), 'This month'],
      [new Date(2026, 10, 21, 12).getTime(), 'Earlier'],
    ];
    expect(cases.map(([time]) => ageGroup(time, now))).toEqual(cases.map(([, label]) => label));
  });

  it('lists unarchived workspaces newest first, titled by their latest chat, timed by its update', () => {
    const tree = {
      '/a': {
        ws: [
          ws('main', { updated: at(1) }),
          ws('old', { updated: at(11) }),
          ws('gone', { state: 'archived', updated: at(21) }),
        ],
        sessions: [
          chat('c1', 'main', { title: 'Fix login', last_sent: at(20), updated: at(20, 23, 59), status: 'running' }),
          chat('c2', 'main', { title: 'Older', last_sent: at(2), updated: at(21) }),
        ],
      },
      '/b': { ws: [ws('main', { updated: at(21, 0, 10) })], sessions: [] },
    };
    const rows = homeRows(
      [
        { folder: '/a', name: 'alpha' },
        { folder: '/b', name: 'beta' },
      ],
      tree,
    );
    expect(rows.map((r) => [r.project, r.ws.id, r.title, r.status, r.harness])).toEqual([
      ['beta', 'main', 'root', 'idle', null],
      ['alpha', 'main', 'Fix login', 'running', 'codex'],
      ['alpha', 'old', 'old', 'idle', null],
    ]);
    expect(groupRows(rows, now).map((g) => [g.label, g.rows.length])).toEqual([
      ['Today', 1],
      ['Yesterday', 1],
      ['Last week', 1],
    ]);
  });

  it('finds a workspace by its branch, title or project name, ignoring case', () => {
    const rows = homeRows([{ folder: '/a', name: 'Alpha' }], {
      '/a': {
        ws: [ws('w1', { branch: 'feat/Payment-Retry' }), ws('w2')],
        sessions: [chat('c1', 'w1', { title: 'Make checkout sturdier' }), chat('c2', 'w2', { title: 'Docs pass' })],
      },
    });
    const found = (text: string) => searchRows(rows, text).map((r) => r.ws.id);
    expect(found('payment-retry')).toEqual(['w1']);
    expect(found('  DOCS ')).toEqual(['w2']);
    expect(found('alpha')).toEqual(['w1', 'w2']);
    expect(found('   ')).toEqual(['w1', 'w2']);
    expect(found('nothing')).toEqual([]);
  });

  it('titles the agent mark with the account unless it is the default one', () => {
    const row = homeRows([{ folder: '/a', name: 'a' }], {
      '/a': { ws: [ws('w1')], sessions: [chat('c1', 'w1', { account: 'work' })] },
    })[0]!;
    expect(agentTitle(row)).toBe('codex · work');
    expect(agentTitle({ ...row, account: 'default' })).toBe('codex');
    expect(agentTitle({ ...row, harness: null })).toBe('');
  });
});

describe('line-count badge', () => {
  it('writes thousands with one decimal', () => {
    expect([0, 999, 1000, 1234, 15_049].map(countText)).toEqual(['0', '999', '1.0k', '1.2k', '15.0k']);
  });

  it('splits committed from uncommitted lines and says so in its title', () => {
    const cases = [
      {
        status: {
          added: 1500,
          removed: 20,
          added_committed: 1400,
          removed_committed: 20,
          added_pending: 100,
          pending: 2,
        },
        split: { committed: '+1.4k −20', pending: '+100 −0' },
        done: false,
        title: 'Since this workspace started: +1.5k −20 · committed: +1.4k −20 · not committed yet: +100 −0',
      },
      {
        status: { added: 5, removed: 1, added_committed: 5, removed_committed: 1 },
        split: { committed: '+5 −1', pending: null },
        done: true,
        title: 'Since this workspace started: +5 −1 · committed: +5 −1 · everything is committed',
      },
      {
        status: { added: 3, removed: 0, added_committed: 3, pending: 1 },
        split: { committed: '+3 −0', pending: null },
        done: false,
        title: 'Since this workspace started: +3 −0 · committed: +3 −0 · not committed yet: new or deleted files',
      },
    ];
    for (const { status, split, done, title } of cases) {
      const counts = lineCounts(status)!;
      expect(badgeShown(counts)).toBe(true);
      expect(splitBadge(counts)).toEqual(split);
      expect(badgeDone(counts)).toBe(done);
      expect(badgeTitle(counts)).toBe(title);
    }
    expect(badgeShown(lineCounts({ added: 0, removed: 0, pending: 3 }))).toBe(false);
    expect(badgeShown(lineCounts(undefined))).toBe(false);
  });
});
