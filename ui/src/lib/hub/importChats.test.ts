import { describe, expect, it } from 'vitest';
import { emptyText, importLabel, importSections, metaLine, sortedByUpdated, type AgentChat } from './importChats';

const rows: AgentChat[] = [
  { id: 'a', title: 'Fix the login bug', harness: 'claude', updated: 10, msg_count: 4, state: 'new' },
  { id: 'b', title: 'Release notes', harness: 'codex', workspace: 'docs', updated: 30, state: 'deleted' },
  { id: 'c', title: null, harness: 'gemini', updated: 20, state: 'in_lumo' },
  { id: 'd', title: 'Old one', harness: 'pi', state: 'new' },
];

describe('import rows', () => {
  it('sorts newest first, a row without a time last', () => {
    expect(sortedByUpdated(rows).map((r) => r.id)).toEqual(['b', 'c', 'a', 'd']);
  });

  it('filters by title or agent name, ignoring case, and splits by state', () => {
    const cases: [string, string[], string[], string[]][] = [
      ['', ['b'], ['a', 'd'], ['c']],
      ['  LOGIN ', [], ['a'], []],
      ['antigravity', [], [], ['c']],
      ['codex', ['b'], [], []],
    ];
    for (const [filter, deleted, fresh, inLumo] of cases) {
      const s = importSections(rows, filter);
      expect([s.deleted, s.fresh, s.inLumo].map((l) => l.map((r) => r.id))).toEqual([deleted, fresh, inLumo]);
    }
  });

  it('says when everything is in Lumo, or when a filter leaves nothing', () => {
    const all = rows.map((r) => ({ ...r, state: 'in_lumo' as const }));
    expect(emptyText(importSections(all, ''), '')).toBe(
      'Every chat your agents have for this project is already in Lumo.',
    );
    expect(emptyText(importSections(rows, 'zzz'), 'zzz')).toBe('No chat matches.');
    expect(emptyText(importSections(all, 'Old'), 'Old')).toBeNull();
    expect(emptyText(importSections(rows, ''), '')).toBeNull();
  });

  it('writes the meta line and the button', () => {
    expect(metaLine(rows[1]!, 30 + 2 * 3_600_000)).toBe('Codex · docs · 2h');
    expect(metaLine(rows[0]!, 10)).toBe('Claude Code · 4 messages · now');
    expect([importLabel(1, false), importLabel(2, false), importLabel(2, true)]).toEqual([
      'Import',
      'Import 2 chats',
      'Importing…',
    ]);
  });
});
