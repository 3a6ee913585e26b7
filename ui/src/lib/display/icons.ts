// The icon set: each icon is drawn in a 24-unit square as stroked outlines in the text colour,
// except the few that are filled.

const folder = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z';
const ring9 = 'M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0';
const micBody = 'M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z M5 11a7 7 0 0 0 14 0 M12 18v3';
const pinBody = 'M12 16v5 M9 3h6l-1 6 4 4v3H6v-3l4-4z';
const frame = 'M4 4h16a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z';

export const kIcons = {
  home: 'M3 11l9-7 9 7 M5 9.5V20h5v-6h4v6h5V9.5',
  plus: 'M12 5v14 M5 12h14',
  search: 'M18 11a7 7 0 1 1-14 0a7 7 0 1 1 14 0 M16 16l5 5',
  reveal: folder + ' M9 13.5h6 M12.5 11l2.5 2.5-2.5 2.5',
  'folder-plus': folder + ' M12 10.5v6 M9 13.5h6',
  folder,
  'panel-left': frame + ' M9 4v16',
  'panel-right': frame + ' M15 4v16',
  file: 'M6 3h8l5 5v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z M14 3v5h5',
  settings:
    'M15 12a3 3 0 1 1-6 0a3 3 0 1 1 6 0 M12 2v3 M12 19v3 M2 12h3 M19 12h3 M4.9 4.9L7 7 M17 17l2.1 2.1 M4.9 19.1L7 17 M17 7l2.1-2.1 M19 12a7 7 0 1 1-14 0a7 7 0 1 1 14 0',
  github:
    'M9 20c-4 1.2-4-1.8-6-2.3 M15 22v-3.2c0-1-.3-1.7-.9-2.2 2.8-.3 5.9-1.4 5.9-6.3 0-1.3-.5-2.5-1.3-3.4.3-.9.3-2-.1-3.1 0 0-1-.3-3.4 1.3a11.5 11.5 0 0 0-6.2 0C6.6 3.5 5.6 3.8 5.6 3.8c-.4 1.1-.4 2.2-.1 3.1-.8.9-1.3 2.1-1.3 3.4 0 4.9 3.1 6 5.9 6.3-.6.5-.9 1.3-.9 2.2V22',
  archive: 'M3 4h18v4H3z M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8 M10 12h4',
  paperclip: 'M20 11l-8.5 8.5a5 5 0 0 1-7-7L13 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L14 7',
  send: 'M21 3L10 14 M21 3l-7 18-4-7-7-4z',
  stop: 'M6 6h12v12H6z',
  'chevron-down': 'M6 9l6 6 6-6',
  'chevron-right': 'M9 6l6 6-6 6',
  branch: 'M6 3v12 M9 18a3 3 0 1 1-6 0a3 3 0 1 1 6 0 M21 6a3 3 0 1 1-6 0a3 3 0 1 1 6 0 M18 9a9 9 0 0 1-9 9',
  refresh: 'M20 12a8 8 0 1 1-2.3-5.7 M20 4v5h-5',
  link: 'M10 14a4 4 0 0 0 5.7 0l3-3a4 4 0 0 0-5.7-5.7l-1 1 M14 10a4 4 0 0 0-5.7 0l-3 3a4 4 0 0 0 5.7 5.7l1-1',
  check: 'M5 12.5l4.5 4.5L19 7',
  external: 'M14 4h6v6 M20 4l-9 9 M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5',
  x: 'M6 6l12 12 M18 6L6 18',
  clock: ring9 + ' M12 7v5l3 2',
  calendar: 'M4 6h16v14H4z M4 10h16 M8 3v4 M16 3v4',
  info: ring9 + ' M12 11v6 M12 7.5v.5',
  terminal: 'M4 17l6-5-6-5 M12 19h8',
  lock: 'M6 11h12v10H6z M8 11V7a4 4 0 0 1 8 0v4',
  key: 'M12 15a4 4 0 1 1-8 0a4 4 0 1 1 8 0 M11 12l9-9 M17 6l3 3 M15 8l2 2',
  more: 'M6.5 12a1.5 1.5 0 1 1-3 0a1.5 1.5 0 1 1 3 0 M13.5 12a1.5 1.5 0 1 1-3 0a1.5 1.5 0 1 1 3 0 M20.5 12a1.5 1.5 0 1 1-3 0a1.5 1.5 0 1 1 3 0',
  pin: pinBody,
  'pin-off': pinBody + ' M3 3l18 18',
  pencil: 'M16 4l4 4L8 20H4v-4z M14 6l4 4',
  trash: 'M4 7h16 M9 7V4h6v3 M6 7l1 13h10l1-13 M10 11v6 M14 11v6',
  play: 'M7 4l13 8-13 8z',
  revert: 'M9 14L4 9l5-5 M4 9h11a5 5 0 0 1 0 10h-3',
  copy: 'M9 9h11v11H9z M5 15H4V4h11v1',
  undo: 'M4 8v5h5 M4.5 13a8 8 0 1 0 2-8.3L4 8',
  fork: 'M8 5a2 2 0 1 1-4 0a2 2 0 1 1 4 0 M20 5a2 2 0 1 1-4 0a2 2 0 1 1 4 0 M14 19a2 2 0 1 1-4 0a2 2 0 1 1 4 0 M6 7v2a3 3 0 0 0 3 3h6a3 3 0 0 0 3-3V7 M12 12v5',
  redo: 'M20 8v5h-5 M19.5 13a8 8 0 1 1-2-8.3L20 8',
  dot: 'M14 12a2 2 0 1 1-4 0a2 2 0 1 1 4 0',
  circle: 'M20 12a8 8 0 1 1-16 0a8 8 0 1 1 16 0',
  loader: 'M12 3a9 9 0 1 0 9 9',
  minus: 'M5 12h14',
  monitor: 'M3 4h18v12H3z M8 20h8 M12 16v4',
  globe: ring9 + ' M3 12h18 M12 3a14 14 0 0 1 0 18a14 14 0 0 1 0-18',
  grip: 'M9 6h.01 M15 6h.01 M9 12h.01 M15 12h.01 M9 18h.01 M15 18h.01',
  'resize-corner': 'M21 11L11 21 M21 16l-5 5',
  bolt: 'M13 2L4 14h7l-1 8 9-12h-7z',
  flag: 'M5 21V4 M5 4h12l-2 4 2 4H5',
  lightbulb: 'M9 18h6 M10 21h4 M12 3a6 6 0 0 0-4 10.5c.7.7 1 1.5 1 2.5v2h6v-2c0-1 .3-1.8 1-2.5A6 6 0 0 0 12 3z',
  bug: 'M8 9h8v6a4 4 0 0 1-8 0z M9 9V7a3 3 0 0 1 6 0v2 M4 13h4 M16 13h4 M5 8l3 2 M19 8l-3 2 M5 19l3-2 M19 19l-3-2',
  clipboard: 'M8 4H6a1 1 0 0 0-1 1v15a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V5a1 1 0 0 0-1-1h-2 M9 3h6v3H9z',
  user: 'M16 8a4 4 0 1 1-8 0a4 4 0 1 1 8 0 M4 21a8 8 0 0 1 16 0',
  mic: micBody,
  sparkle: 'M12 3l2 7 7 2-7 2-2 7-2-7-7-2 7-2z',
  download: 'M12 4v11 M7 10l5 5 5-5 M5 20h14',
  share: 'M12 15V3 M7 8l5-5 5 5 M5 13v7h14v-7',
  'mic-off': micBody + ' M3 3l18 18',
} as const;

export type IconName = keyof typeof kIcons;

/** The icons drawn filled instead of outlined. */
export const kFilledIcons: ReadonlySet<string> = new Set(['stop', 'more']);

/** The drawing of an icon; an unknown name draws the dot. */
export function iconPath(name: string): { d: string; filled: boolean } {
  if (Object.hasOwn(kIcons, name)) return { d: kIcons[name as IconName], filled: kFilledIcons.has(name) };
  return { d: kIcons.dot, filled: false };
}

/** The agents' marks, filled, in the same 24-unit square. */
export const kAgentMarks: Record<string, string> = {
  claude:
    'M12 2l1.5 6.3L19 4.9l-3.4 5.4L22 12l-6.4 1.7 3.4 5.4-5.5-3.4L12 22l-1.5-6.3L5 19.1l3.4-5.4L2 12l6.4-1.7L5 4.9l5.5 3.4z',
  codex: 'M12 2l8.7 5v10L12 22l-8.7-5V7z M12 6.5l-4.8 2.75v5.5L12 17.5l4.8-2.75v-5.5z',
  gemini: 'M12 2c.8 5 5 9.2 10 10-5 .8-9.2 5-10 10-.8-5-5-9.2-10-10 5-.8 9.2-5 10-10z',
  opencode: 'M4 4h16v16H4z M8 8v8h8V8z',
  cursor: 'M12 2l9 5-9 5-9-5z M3 8.5l8 4.5v9l-8-4.5z M21 8.5v9l-8 4.5v-9z',
  pi: 'M4 6h16v3h-3v9h-3V9h-4v9H7V9H4z',
};

/** An unknown agent's mark: a small dot. */
export const kUnknownAgentMark = 'M16 12a4 4 0 1 1-8 0a4 4 0 1 1 8 0';
