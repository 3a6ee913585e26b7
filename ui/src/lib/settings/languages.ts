// The languages the Voice page's picker offers, and how a search picks among them: the exact
// name or code first, then names that start with the query, then the rest.

export interface Language {
  code: string;
  name: string;
}

const kLanguageText =
  'af Afrikaans|ak Akan|sq Albanian|am Amharic|ar Arabic|hy Armenian|as Assamese|az Azerbaijani|eu Basque|' +
  'be Belarusian|bn Bengali|bs Bosnian|bg Bulgarian|my Burmese|ca Catalan|ceb Cebuano|' +
  'zh-Hans Chinese (Simplified)|zh-Hant Chinese (Traditional)|hr Croatian|cs Czech|da Danish|nl Dutch|' +
  'en English|et Estonian|fo Faroese|fil Filipino|fi Finnish|fr French|gl Galician|ka Georgian|de German|' +
  'el Greek|gu Gujarati|ha Hausa|he Hebrew|hi Hindi|hu Hungarian|is Icelandic|id Indonesian|ga Irish|' +
  'it Italian|ja Japanese|kn Kannada|kk Kazakh|km Khmer|rw Kinyarwanda|ko Korean|ku Kurdish|ky Kyrgyz|' +
  'lo Lao|lv Latvian|lt Lithuanian|mk Macedonian|ms Malay|ml Malayalam|mt Maltese|mi Maori|mr Marathi|' +
  'mn Mongolian|ne Nepali|no Norwegian|or Odia|om Oromo|ps Pashto|fa Persian|pl Polish|' +
  'pt-BR Portuguese (Brazil)|pt-PT Portuguese (Portugal)|pa Punjabi|qu Quechua|ro Romanian|rm Romansh|' +
  'ru Russian|sr Serbian|sd Sindhi|si Sinhala|sk Slovak|sl Slovenian|so Somali|st Southern Sotho|' +
  'es Spanish|sw Swahili|sv Swedish|tg Tajik|ta Tamil|te Telugu|th Thai|tn Tswana|tr Turkish|tk Turkmen|' +
  'uk Ukrainian|ur Urdu|uz Uzbek|vi Vietnamese|cy Welsh|fy Western Frisian|wo Wolof|yo Yoruba|zu Zulu';

export const kLanguages: readonly Language[] = kLanguageText.split('|').map((entry) => {
  const space = entry.indexOf(' ');
  return { code: entry.slice(0, space), name: entry.slice(space + 1) };
});

/** A language's name; a code that is not in the list is shown as the code itself. */
export function languageName(code: string): string {
  return kLanguages.find((language) => language.code === code)?.name ?? code;
}

/** The `voice_languages` setting as a list: entries that are not text, or are blank, are dropped. */
export function storedLanguages(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((code): code is string => typeof code === 'string' && code.trim() !== '');
}

export interface LanguageMatches {
  list: Language[];
  /** The first entry is the one Enter adds. */
  sure: boolean;
}

/** The unchosen languages that match the query, in the picker's order. */
export function matchLanguages(query: string, chosen: readonly string[]): LanguageMatches {
  const open = kLanguages.filter((language) => !chosen.includes(language.code));
  const q = query.trim().toLowerCase();
  if (q === '') return { list: open, sure: false };
  const exact: Language[] = [];
  const starts: Language[] = [];
  const rest: Language[] = [];
  for (const language of open) {
    const name = language.name.toLowerCase();
    const code = language.code.toLowerCase();
    if (!name.includes(q) && code !== q && !code.startsWith(q + '-')) continue;
    if (name === q || code === q) exact.push(language);
    else if (name.startsWith(q)) starts.push(language);
    else rest.push(language);
  }
  const list = [...exact, ...starts, ...rest];
  const first = list[0];
  const sure =
    list.length === 1 || (first !== undefined && (first.name.toLowerCase() === q || first.code.toLowerCase() === q));
  return { list, sure: list.length > 0 && sure };
}
