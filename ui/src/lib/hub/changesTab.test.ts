import { describe, expect, it } from 'vitest';
import type { ChangedFile } from '../bridge';
import {
  changeTitle,
  changesEmpty,
  changesSummary,
  changesWorkspace,
  pickerLabel,
  promptLine,
  statusBadge,
  type ChangesWorkspace,
} from './changesTab';

const branch: ChangesWorkspace = { root: false, ahead: 2, base: 'main' };
const root: ChangesWorkspace = { root: true, ahead: 0, base: 'main' };
const files: ChangedFile[] = [
  { path: 'a.ts', status: 'M', added: 3, removed: 1, committed: true },
  { path: 'b.ts', status: '??', added: 10, removed: 0, committed: false },
];

describe('the Changes tab', () => {
  it("words a turn's prompt for the picker", () => {
    const long = 'x'.repeat(45);
    const rows: [string | undefined, string][] = [
      [undefined, '(no message)'],
      ['  \nsecond line', '(no message)'],
      ['Fix the login\nand more', 'Fix the login'],
      ['y'.repeat(44), 'y'.repeat(44)],
      [long, `${'x'.repeat(43)}…`],
    ];
    for (const [prompt, line] of rows) expect(promptLine(prompt)).toBe(line);
    const checkpoints = [
      { n: 2, prompt: 'Add tests', ts: 2 },
      { n: 1, ts: 1 },
    ];
    expect(pickerLabel(null, checkpoints)).toBe('All changes');
    expect(pickerLabel(2, checkpoints)).toBe('Turn 2 · Add tests');
    expect(pickerLabel(1, checkpoints)).toBe('Turn 1 · (no message)');
  });

  it('sums up a turn, a branch and the root', () => {
    const rows: [readonly ChangedFile[], number | null, ChangesWorkspace | null, string][] = [
      [files, 3, branch, 'Turn 3: 2 files · +13 −1'],
      [[], 3, branch, 'Turn 3: 0 files · +0 −0'],
      [files, null, branch, '2 files · +13 −1 · 2 commits ahead of main · 1 uncommitted'],
      [files.slice(0, 1), null, { ...branch, ahead: 1 }, '1 file · +3 −1 · 1 commit ahead of main'],
      [files, null, root, '2 files · +13 −1'],
      [[], null, branch, ''],
      [files, null, null, ''],
    ];
    for (const [list, turn, ws, text] of rows) expect(changesSummary(list, turn, ws)).toBe(text);
  });

  it("takes the workspace's base from git, else its record, else says base", () => {
    const rows: [Record<string, unknown>, ChangesWorkspace][] = [
      [
        { id: 'w', base_branch: 'dev', git_status: { ahead: 4, base: 'origin/main' } },
        { root: false, ahead: 4, base: 'origin/main' },
      ],
      [
        { id: 'w', base_branch: 'dev', git_status: { ahead: 1 } },
        { root: false, ahead: 1, base: 'dev' },
      ],
      [{ id: 'w' }, { root: false, ahead: 0, base: 'base' }],
      [{ id: 'main' }, { root: true, ahead: 0, base: 'base' }],
      [
        { id: 'x', implicit: true },
        { root: true, ahead: 0, base: 'base' },
      ],
    ];
    for (const [record, ws] of rows) expect(changesWorkspace(record as { id: string }, 'main')).toEqual(ws);
    expect(changesWorkspace(undefined, 'main')).toBeNull();
  });

  it("badges and titles each file, and says why there's none", () => {
    expect(['??', '?', 'M', 'D', 'R', undefined].map(statusBadge)).toEqual(['A', 'U', 'M', 'D', 'R', 'M']);
    expect(changeTitle(files[0]!, 4)).toBe('a.ts — changed in turn 4; click to see what that turn did');
    expect(changeTitle(files[0]!, null)).toBe(
      'a.ts — committed on this branch · +3 −1 since this workspace started; click to see and edit',
    );
    expect(changeTitle(files[1]!, null)).toBe(
      'b.ts — not committed yet · +10 −0 since this workspace started; click to see and edit',
    );
    expect(changesEmpty(2, branch)).toBe("That turn didn't change any files.");
    expect(changesEmpty(null, root)).toBe('No uncommitted changes in the root.');
    expect(changesEmpty(null, branch)).toBe('Nothing changed on this branch yet.');
    expect(changesEmpty(null, null)).toBe('No workspace.');
  });
});
