// Malayalam text in the interface font: the system interface font lacks the script on Windows, so
// the family the views name is mapped to Nirmala UI for that range, once per page.

export const kWinFontsId = 'lumo-winfonts';

export const kWinFontsCss = `@font-face {
  font-family: -apple-system;
  src: local("Nirmala UI");
  font-weight: 100 549;
  unicode-range: U+0D00-0D7F;
  size-adjust: 88%;
}
@font-face {
  font-family: -apple-system;
  src: local("Nirmala UI Bold");
  font-weight: 550 900;
  unicode-range: U+0D00-0D7F;
  size-adjust: 88%;
}`;

export function addMalayalamFontRule(doc: Document): void {
  if (doc.getElementById(kWinFontsId)) return;
  const style = doc.createElement('style');
  style.id = kWinFontsId;
  style.textContent = kWinFontsCss;
  doc.head.appendChild(style);
}
