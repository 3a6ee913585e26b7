// A question the agent asked, as the chat keeps it once answered: each question with its options
// and what the user picked or wrote.

import type { Entry } from './transcript';

export interface AskedQuestion {
  question: string;
  options: { label: string; description: string; picked: boolean }[];
  picked: string[];
  /** The free answer, trimmed; "" when none. */
  other: string;
}

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function texts(value: unknown): string[] {
  if (typeof value === 'string') return value ? [value] : [];
  return list(value).filter((v): v is string => typeof v === 'string' && v !== '');
}

/** The entry's questions, each with the answer given to it (by position). */
export function askedQuestions(entry: Entry): AskedQuestion[] {
  const answers = list(record(entry.answer).answers);
  return list(record(entry.question).questions).map((raw, i) => {
    const q = record(raw);
    const answer = record(answers[i]);
    const picked = texts(answer.selected);
    const options = list(q.options).map((o) => {
      const option = record(o);
      const label = typeof option.label === 'string' ? option.label : '';
      return {
        label,
        description: typeof option.description === 'string' ? option.description : '',
        picked: picked.includes(label),
      };
    });
    return {
      question: typeof q.question === 'string' ? q.question : '',
      options,
      picked,
      other: typeof answer.other === 'string' ? answer.other.trim() : '',
    };
  });
}
