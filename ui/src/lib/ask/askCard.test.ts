import { expect, test } from 'vitest';
import { applyVoiceAnswer, canContinue, emptyAnswers, pickOption, pickOther, toAnswer, type AskCard } from './askCard';

const card: AskCard = {
  ask_id: 'a1',
  questions: [
    { header: 'Pick', question: 'Which?', options: [{ label: 'A' }, { label: 'B' }] },
    { question: 'Many?', multiSelect: true, options: [{ label: 'X' }, { label: 'Y' }] },
  ],
};

test('single and several picks, and "Others"', () => {
  let single = emptyAnswers(card)[0]!;
  single = pickOther(single, false);
  single = { ...single, otherText: '   ' };
  expect(canContinue(single)).toBe(false);
  single = pickOption(single, 'A', false);
  expect(single).toMatchObject({ selected: ['A'], other: false });
  single = pickOption(single, 'B', false);
  expect(single.selected).toEqual(['B']);
  let multi = emptyAnswers(card)[1]!;
  multi = pickOption(pickOption(multi, 'X', true), 'Y', true);
  multi = pickOption(multi, 'X', true);
  expect(multi.selected).toEqual(['Y']);
  multi = pickOther({ ...multi, otherText: ' mine ' }, true);
  expect(toAnswer(card.questions[1]!, multi)).toEqual({
    header: 'Many?',
    question: 'Many?',
    selected: ['Y'],
    other: 'mine',
  });
});

test('a voice answer for another card changes nothing; one for this card moves on', () => {
  const answers = emptyAnswers(card);
  expect(applyVoiceAnswer(card, answers, { ask_id: 'other', index: 0, selected: ['A'] })).toBeNull();
  const applied = applyVoiceAnswer(card, answers, { index: 0, selected: ['A'], other: null, next: 1 })!;
  expect(applied.answers[0]).toEqual({ selected: ['A'], other: false, otherText: '' });
  expect(applied.next).toBe(1);
});
