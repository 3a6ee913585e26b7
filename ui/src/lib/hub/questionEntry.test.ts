import { describe, expect, test } from 'vitest';
import { askedQuestions } from './questionEntry';

describe('an answered question in the chat', () => {
  test('pairs each question with its answer and marks the options picked', () => {
    const asked = askedQuestions({
      kind: 'question',
      ts: 1,
      question: {
        questions: [
          {
            question: 'Which database?',
            options: [
              { label: 'SQLite', description: 'One file' },
              { label: 'Postgres', description: 'A server' },
            ],
          },
          { question: 'Anything else?', options: [] },
          { question: 'Unanswered?', options: [{ label: 'Yes' }] },
        ],
      },
      answer: {
        answers: [
          { selected: ['Postgres'], other: '' },
          { selected: [], other: '  keep it small ' },
        ],
      },
    });
    expect(asked).toEqual([
      {
        question: 'Which database?',
        options: [
          { label: 'SQLite', description: 'One file', picked: false },
          { label: 'Postgres', description: 'A server', picked: true },
        ],
        picked: ['Postgres'],
        other: '',
      },
      { question: 'Anything else?', options: [], picked: [], other: 'keep it small' },
      { question: 'Unanswered?', options: [{ label: 'Yes', description: '', picked: false }], picked: [], other: '' },
    ]);
  });

  test('takes a single pick as text and skips what is not a question', () => {
    const asked = askedQuestions({
      kind: 'question',
      ts: 1,
      question: { questions: [{ question: 'Go?', options: [{ label: 'Go' }] }] },
      answer: { answers: [{ selected: 'Go' }] },
    });
    expect(asked[0]!.picked).toEqual(['Go']);
    expect(askedQuestions({ kind: 'question', ts: 1, question: 'odd' })).toEqual([]);
  });
});
