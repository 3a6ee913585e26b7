import { describe, expect, it } from 'vitest';
import { kLinuxWords, kWindowsWords, platformWords, systemKindOf } from './platformWords';

// Every text of a word set, nested ones included.
function texts(value: object): string[] {
  return Object.values(value).flatMap((v) => (typeof v === 'string' ? [v] : texts(v)));
}

describe('platform words', () => {
  it.each([
    ['linux', kLinuxWords],
    ['windows', kWindowsWords],
    [undefined, kWindowsWords],
    ['Linux', kWindowsWords],
    [7, kWindowsWords],
  ])('the system %j gets its own set', (fromPage, words) => {
    expect(platformWords(systemKindOf(fromPage))).toBe(words);
  });

  it('gives Linux the words of its own desktop and Git', () => {
    expect(kLinuxWords).toMatchObject({
      showInFolder: 'Show in Files',
      bin: 'the Trash',
      moveToBin: 'Move to Trash',
      thisComputer: 'this computer',
      git: { noGitTitle: 'Lumo needs Git', downloadUrl: 'https://git-scm.com/download/linux' },
    });
    expect(kLinuxWords.git.installHint).toContain('sudo apt install git');
  });

  it('never names a Windows thing in the Linux set', () => {
    for (const text of texts(kLinuxWords))
      expect(text).not.toMatch(/Windows|Explorer|Recycle|\bPC\b|winget|\.exe|git-scm\.com\/download\/win/);
  });

  it('keeps the Windows set as it was written', () => {
    expect(kWindowsWords).toMatchObject({
      showInFolder: 'Show in Explorer',
      bin: 'the Recycle Bin',
      moveToBin: 'Move to Recycle Bin',
      thisComputer: 'this PC',
      thisComputerTitle: 'This PC',
      git: { noGitTitle: 'Lumo needs Git for Windows', chooseLabel: 'Choose git.exe…' },
    });
  });

  it('has the same words in both sets', () => {
    const keys = (words: object): string[] =>
      Object.entries(words).flatMap(([k, v]) => (typeof v === 'string' ? [k] : keys(v).map((n) => `${k}.${n}`)));
    expect(keys(kLinuxWords)).toEqual(keys(kWindowsWords));
  });
});

describe('the one place for the system words', () => {
  // Every front-end source but this module and the tests, as text.
  const sources = import.meta.glob(['/src/**/*.ts', '/src/**/*.svelte', '!**/*.test.ts', '!**/platformWords.ts'], {
    query: '?raw',
    import: 'default',
    eager: true,
  }) as Record<string, string>;

  it('leaves no other source naming the desktop things of either system', () => {
    expect(Object.keys(sources).length).toBeGreaterThan(10);
    const words =
      /Show in (?:Explorer|Files)|File Explorer|Recycle Bin|\bthe Trash\b|Move to Trash|Git for Windows|\bthis PC\b|git\.exe/i;
    const offenders = Object.entries(sources).flatMap(([file, text]) => {
      const found = words.exec(text);
      return found ? [`${file}: ${found[0]}`] : [];
    });
    expect(offenders).toEqual([]);
  });
});
