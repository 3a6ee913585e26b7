// The languages the voice writes down: the full list (code and English name) with its search,
// the onboarding's quick picks, the code picked from the web view's language when none is chosen,
// and the summary of a choice. The list itself is the Voice settings page's.

import { kLanguages as kLanguageList, languageName, matchLanguages, storedLanguages } from '../settings/languages';

/** Every language offered, in list order: [code, English name]. */
export const kLanguages: readonly (readonly [string, string])[] = kLanguageList.map(
  (language) => [language.code, language.name] as const,
);

/** The quick picks, each in its own language. */
export const kQuickPicks: readonly (readonly [string, string])[] = [
  ['en', 'English'],
  ['es', 'Español'],
  ['pt-BR', 'Português'],
  ['fr', 'Français'],
  ['de', 'Deutsch'],
  ['ja', '日本語'],
  ['zh-Hans', '中文'],
  ['hi', 'हिन्दी'],
];

export { languageName, storedLanguages as chosenLanguages };

/**
 * The code picked from the web view's language: an exact match (any case) among the known codes,
 * else its first two subtags, else its first subtag, else a code that starts with the first subtag
 * and "-", else English.
 */
export function languageFromBrowser(tag: string | null | undefined): string {
  const codes = kLanguages.map(([code]) => code);
  const find = (wanted: string) => codes.find((code) => code.toLowerCase() === wanted.toLowerCase());
  const parts = (tag ?? '').split(/[-_]/).filter((part) => part !== '');
  if (parts.length === 0) return 'en';
  const exact = find(parts.join('-'));
  if (exact) return exact;
  const two = parts.length >= 2 ? find(`${parts[0]}-${parts[1]}`) : undefined;
  if (two) return two;
  const one = find(parts[0]!);
  if (one) return one;
  const prefix = `${parts[0]!.toLowerCase()}-`;
  return codes.find((code) => code.toLowerCase().startsWith(prefix)) ?? 'en';
}

/** The line under the chips: none, one, or the count and the first three names. */
export function languageSummary(codes: readonly string[]): string {
  if (codes.length === 0) return 'None picked — Lumo guesses the language each time.';
  if (codes.length === 1) return `${languageName(codes[0]!)} selected`;
  const names = codes.slice(0, 3).map(languageName).join(', ');
  return `${codes.length} selected: ${names}${codes.length > 3 ? '…' : ''}`;
}

/**
 * The languages matching a search, as [code, name]: all of them for a blank search; otherwise
 * those whose name contains it, whose code equals it or begins with it and "-", ordered exact name
 * or code first, then names that begin with it, then the rest, each group in list order.
 */
export function searchLanguages(query: string): (readonly [string, string])[] {
  return matchLanguages(query, []).list.map((language) => [language.code, language.name] as const);
}

/** The codes of the chips: the quick picks, then any other chosen code. */
export function chipCodes(chosen: readonly string[]): string[] {
  const quick = kQuickPicks.map(([code]) => code);
  return [...quick, ...chosen.filter((code) => !quick.includes(code))];
}

/** A code toggled in or out of the choice. */
export function toggleLanguage(chosen: readonly string[], code: string): string[] {
  return chosen.includes(code) ? chosen.filter((c) => c !== code) : [...chosen, code];
}
