import { describe, expect, it } from 'vitest';
import { exportFileName, withExportExtension } from './chatExport';

describe('chat export names', () => {
  it('names the file after the title and date, and adds the extension a picked name lacks', () => {
    const now = new Date(2026, 2, 4, 12, 0).getTime();
    expect(exportFileName('Fix: the login bug!!', 'md', now)).toBe('fix-the-login-bug-2026-03-04.md');
    expect(exportFileName('  !!  ', 'html', now)).toBe('chat-2026-03-04.html');
    expect(exportFileName('x'.repeat(80), 'md', now)).toBe(`${'x'.repeat(60)}-2026-03-04.md`);
    // Sixty characters, not sixty UTF-16 units: a letter beyond U+FFFF stays whole.
    expect(exportFileName(`${'x'.repeat(59)}\u{1d49c}\u{1d49c}`, 'md', now)).toBe(
      `${'x'.repeat(59)}\u{1d49c}-2026-03-04.md`,
    );
    expect(withExportExtension('/d/notes', 'html')).toBe('/d/notes.html');
    expect(withExportExtension('/d/notes.HTM', 'html')).toBe('/d/notes.HTM');
    expect(withExportExtension('/d/notes.markdown', 'md')).toBe('/d/notes.markdown');
    expect(withExportExtension('/d/notes.html', 'md')).toBe('/d/notes.html.md');
  });
});
