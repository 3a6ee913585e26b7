import { expect, test } from 'vitest';
import { diagramError } from './diagrams';

test('a drawing error shows its first line, at most 200 characters, or a plain sentence', () => {
  expect(diagramError(new Error('Parse error on line 2:\n...'))).toBe('Parse error on line 2:');
  expect(diagramError(new Error('x'.repeat(300)))).toHaveLength(200);
  expect(diagramError(new Error(''))).toBe('The diagram has a mistake');
});
