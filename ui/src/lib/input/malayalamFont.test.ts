// @vitest-environment happy-dom
import { expect, it } from 'vitest';
import { addMalayalamFontRule, kWinFontsId } from './malayalamFont';

it('adds the Malayalam font faces once per page', () => {
  addMalayalamFontRule(document);
  addMalayalamFontRule(document);
  const styles = document.querySelectorAll(`style#${kWinFontsId}`);
  expect(styles).toHaveLength(1);
  const css = styles[0]!.textContent!;
  expect(css.match(/@font-face/g)).toHaveLength(2);
  expect(css).toContain('local("Nirmala UI Bold")');
  expect(css).toContain('unicode-range: U+0D00-0D7F');
});
