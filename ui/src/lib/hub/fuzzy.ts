// Matching typed text against workspace paths, as the composer's mentions and Go to file rank
// them: the name containing the text first, then the path, then the letters in order.

/** The score of a path for a lower-cased query; 0 when it does not match. */
export function scorePath(path: string, query: string): number {
  if (query === '') return 1;
  const lowered = path.toLowerCase().replace(/\\/g, '/');
  const q = query.toLowerCase().replace(/\\/g, '/');
  const name = lowered.slice(lowered.lastIndexOf('/') + 1);
  const inName = name.indexOf(q);
  if (inName >= 0) return 1000 - name.length + (inName === 0 ? 200 : 0);
  if (lowered.includes(q)) return 600 - lowered.length;
  let score = 0;
  let run = 0;
  let at = 0;
  for (const ch of q) {
    const found = lowered.indexOf(ch, at);
    if (found < 0) return 0;
    run = found === at && at > 0 ? run + 1 : 1;
    score += 2 * run;
    const before = found === 0 ? '' : lowered[found - 1]!;
    if (found === 0 || '/._-'.includes(before)) score += 6;
    at = found + 1;
  }
  return score;
}

/** The best matches: by score, then shorter path, then alphabetically; at most `limit`. */
export function rankPaths(paths: readonly string[], query: string, limit = 50): string[] {
  const q = query.trim();
  return paths
    .map((path) => ({ path, score: scorePath(path, q) }))
    .filter((m) => m.score > 0)
    .sort((a, b) => b.score - a.score || a.path.length - b.path.length || a.path.localeCompare(b.path))
    .slice(0, limit)
    .map((m) => m.path);
}
