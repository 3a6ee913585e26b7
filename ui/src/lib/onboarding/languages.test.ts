import { describe, expect, it } from 'vitest';
import {
  chipCodes,
  chosenLanguages,
  kLanguages,
  languageFromBrowser,
  languageSummary,
  searchLanguages,
  toggleLanguage,
} from './languages';

describe('languages', () => {
  it('offers the 99 languages', () => {
    expect(kLanguages).toHaveLength(99);
    expect(new Set(kLanguages.map(([code]) => code)).size).toBe(99);
  });

  it.each([
    ['pt-br', 'pt-BR'],
    ['zh-Hant-TW', 'zh-Hant'],
    ['de-AT', 'de'],
    ['pt', 'pt-BR'],
    ['zh-CN', 'zh-Hans'],
    ['xx-YY', 'en'],
    ['', 'en'],
  ])('picks %j from the web view as %s', (tag, code) => {
    expect(languageFromBrowser(tag)).toBe(code);
  });

  it('keeps the stored texts that are not blank', () => {
    expect(chosenLanguages(['fr', ' ', 3, null, 'de'])).toEqual(['fr', 'de']);
    expect(chosenLanguages('fr')).toEqual([]);
  });

  it('sums up the choice', () => {
    expect(languageSummary([])).toBe('None picked — Lumo guesses the language each time.');
    expect(languageSummary(['fr'])).toBe('French selected');
    expect(languageSummary(['fr', 'de', 'ja'])).toBe('3 selected: French, German, Japanese');
    expect(languageSummary(['fr', 'de', 'ja', 'xx'])).toBe('4 selected: French, German, Japanese…');
  });

  it('finds exact names and codes first, then names that begin with the search, then the rest', () => {
    expect(searchLanguages('  ')).toHaveLength(99);
    expect(searchLanguages('pt').map(([code]) => code)).toEqual(['pt-BR', 'pt-PT']);
    expect(searchLanguages('PT-BR').map(([code]) => code)).toEqual(['pt-BR']);
    expect(
      searchLanguages('ar')
        .map(([code]) => code)
        .slice(0, 2),
    ).toEqual(['ar', 'hy']);
    const chinese = searchLanguages('chinese').map(([code]) => code);
    expect(chinese).toEqual(['zh-Hans', 'zh-Hant']);
    expect(searchLanguages('zzz')).toEqual([]);
  });

  it('shows the quick picks, then any other chosen code, and toggles a code', () => {
    expect(chipCodes(['fr', 'sw'])).toEqual(['en', 'es', 'pt-BR', 'fr', 'de', 'ja', 'zh-Hans', 'hi', 'sw']);
    expect(toggleLanguage(['fr'], 'de')).toEqual(['fr', 'de']);
    expect(toggleLanguage(['fr', 'de'], 'fr')).toEqual(['de']);
  });
});
