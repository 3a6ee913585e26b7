// The page benchmarks' aims: each is printed where it is measured and, when LUMO_BENCH_AIMS names
// a file (scripts/bench sets it), appended to it as one tab-separated line (program, subject,
// figure, aim, verdict) for the table of every aim that closes the run, beside the C++
// benchmarks' own.

import { appendFileSync } from 'node:fs';

export const verdict = (met) => (met ? 'met' : 'NOT MET');

/** Records one aim of `program`: what was measured, the figure as printed, the aim and whether it was met. */
export function recordAim(program, { subject, figure, aim, met }) {
  const file = process.env.LUMO_BENCH_AIMS;
  if (!file) return;
  const cell = (text) => String(text).replace(/[\t\n]/g, ' ');
  appendFileSync(file, `${[program, subject, figure, aim].map(cell).join('\t')}\t${verdict(met)}\n`);
}
