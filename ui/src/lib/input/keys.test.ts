import { describe, expect, it } from 'vitest';
import { keyDigit, keyLetter, virtualKey, vkMatches } from './keys';

describe('keyLetter and keyDigit', () => {
  it.each([
    [{ key: 'Q', code: 'KeyQ' }, 'q'],
    [{ key: 'й', code: 'KeyQ' }, 'q'],
    [{ key: 'ß', code: 'Minus' }, null],
    [{ key: '1', code: 'Digit1' }, null],
    [{ key: 'Enter', code: 'Enter' }, null],
  ])('%o has the letter %s', (event, letter) => {
    expect(keyLetter(event)).toBe(letter);
  });

  it.each([
    ['Digit1', 1],
    ['Digit9', 9],
    ['Digit0', 0],
    ['Numpad5', 0],
  ])('%s has the digit %i', (code, digit) => {
    expect(keyDigit({ code })).toBe(digit);
  });
});

describe('virtualKey', () => {
  it.each([
    ['ControlLeft', 162],
    ['ControlRight', 163],
    ['ShiftRight', 161],
    ['AltRight', 165],
    ['MetaLeft', 91],
    ['MetaRight', 92],
    ['KeyA', 65],
    ['KeyZ', 90],
    ['Digit0', 48],
    ['Numpad9', 105],
    ['F1', 112],
    ['F24', 135],
    ['F25', 0],
    ['Space', 32],
    ['BracketRight', 221],
    ['Unidentified', 0],
  ])('%s is %i', (code, vk) => {
    expect(virtualKey(code)).toBe(vk);
  });

  it('matches a generic modifier to either side and nothing else', () => {
    const rows: [number, number, boolean][] = [
      [17, 162, true],
      [17, 163, true],
      [17, 160, false],
      [16, 161, true],
      [18, 164, true],
      [91, 92, true],
      [92, 91, false],
      [163, 162, false],
      [163, 0, false],
    ];
    for (const [configured, vk, matches] of rows)
      expect([configured, vk, vkMatches(configured, vk)]).toEqual([configured, vk, matches]);
  });
});
