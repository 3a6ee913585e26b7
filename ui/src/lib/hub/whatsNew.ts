// The release notes that travel inside the front end, and the rules the hub and the sidebar use
// to decide what the "What's new" view shows: version comparison, the notes between the version
// last seen and the running one, whether to open the view at start, and the sidebar's dot.

export interface ReleaseNote {
  version: string;
  body: string;
}

export type StartDecision = 'mark' | 'none' | 'show';

/** The setting that holds the last version whose notes the user saw. */
export const kSeenKey = 'whatsnew_seen';

const kVersion = /^v?(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

/** The three numbers of a version ("0.4.10", "v0.4.2-beta"); null when it does not parse. */
export function parseVersion(text: string): [number, number, number] | null {
  const match = kVersion.exec(text.trim());
  if (!match) return null;
  return [Number(match[1]), Number(match[2]), Number(match[3])];
}

/** Negative, zero or positive like a difference; a version that parses is above one that does not. */
export function compareVersions(a: string, b: string): number {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left && !right) return 0;
  if (!right) return 1;
  if (!left) return -1;
  for (let i = 0; i < 3; i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return difference;
  }
  return 0;
}

/** The bundle's files (path → text) as notes, newest first; unparsable versions and empty bodies dropped. */
export function notesFromBundle(files: Record<string, string>): ReleaseNote[] {
  const notes: ReleaseNote[] = [];
  for (const [path, text] of Object.entries(files)) {
    const match = /(?:^|\/)release-notes\/([^/]+)\.md$/.exec(path);
    if (!match) continue;
    const version = match[1] ?? '';
    const body = text.trim();
    if (!parseVersion(version) || !body) continue;
    notes.push({ version, body });
  }
  return notes.sort((a, b) => compareVersions(b.version, a.version));
}

/** The notes not newer than `current` and, when `seen` is given, newer than `seen`; newest first. */
export function notesBetween(notes: ReleaseNote[], seen: string | null, current: string): ReleaseNote[] {
  return notes.filter(
    (note) => compareVersions(note.version, current) <= 0 && (seen === null || compareVersions(note.version, seen) > 0),
  );
}

/** What the hub does at start with the version last seen. */
export function decisionAtStart(notes: ReleaseNote[], seen: string | null, current: string): StartDecision {
  if (seen === null || !parseVersion(seen)) return 'mark';
  if (compareVersions(seen, current) >= 0) return 'none';
  return notesBetween(notes, seen, current).length > 0 ? 'show' : 'mark';
}

/** Whether the sidebar shows its dot: a seen version is stored and it is older than `current`. */
export function showDot(seen: string | null, current: string): boolean {
  return seen !== null && parseVersion(seen) !== null && compareVersions(seen, current) < 0;
}
