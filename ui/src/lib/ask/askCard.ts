// The question window's card and answers: one step per question, options picked singly or
// several, and an "Others" answer typed or said.

export interface AskOption {
  label: string;
  description?: string;
}

export interface AskQuestion {
  header?: string;
  question: string;
  description?: string;
  multiSelect?: boolean;
  options?: AskOption[];
}

export interface AskCard {
  ask_id: string;
  chat?: string;
  questions: AskQuestion[];
}

export interface StepAnswer {
  selected: string[];
  other: boolean;
  otherText: string;
}

export interface AskAnswer {
  header: string;
  question: string;
  selected: string[];
  other: string | null;
}

export function emptyAnswers(card: AskCard | null): StepAnswer[] {
  return (card?.questions ?? []).map(() => ({ selected: [], other: false, otherText: '' }));
}

export function isPermission(question: AskQuestion): boolean {
  return question.header === 'Permission';
}

/** A click on an option: toggles it (several) or makes it the only one (single, "Others" off). */
export function pickOption(answer: StepAnswer, label: string, multi: boolean): StepAnswer {
  if (multi) {
    const selected = answer.selected.includes(label)
      ? answer.selected.filter((l) => l !== label)
      : [...answer.selected, label];
    return { ...answer, selected };
  }
  return { ...answer, selected: [label], other: false };
}

/** A click on "Others": toggles it (several), or turns it on and clears the picks (single). */
export function pickOther(answer: StepAnswer, multi: boolean): StepAnswer {
  return multi ? { ...answer, other: !answer.other } : { ...answer, selected: [], other: true };
}

/** Whether a step can go on: something picked, or "Others" with text. */
export function canContinue(answer: StepAnswer): boolean {
  return answer.selected.length > 0 || (answer.other && answer.otherText.trim() !== '');
}

export function toAnswer(question: AskQuestion, answer: StepAnswer): AskAnswer {
  const other = answer.other && answer.otherText.trim() !== '' ? answer.otherText.trim() : null;
  return {
    header: question.header || question.question,
    question: question.question,
    selected: answer.selected,
    other,
  };
}

/** Applies an answer given by voice; answers for another card change nothing. */
export function applyVoiceAnswer(
  card: AskCard | null,
  answers: StepAnswer[],
  payload: { ask_id?: string; index?: number; selected?: string[] | null; other?: string | null; next?: number | null },
): { answers: StepAnswer[]; next: number | null } | null {
  if (!card || (payload.ask_id && payload.ask_id !== card.ask_id)) return null;
  const index = payload.index ?? -1;
  if (index < 0 || index >= answers.length) return null;
  const out = [...answers];
  out[index] = { selected: payload.selected ?? [], other: payload.other != null, otherText: payload.other ?? '' };
  return { answers: out, next: typeof payload.next === 'number' ? payload.next : null };
}
