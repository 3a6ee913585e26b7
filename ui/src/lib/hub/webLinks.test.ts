import { describe, expect, it } from 'vitest';
import { linkTarget, mailAddress } from './webLinks';

describe('linkTarget', () => {
  it.each([
    ['https://example.com/a?b=1', { kind: 'open', url: 'https://example.com/a?b=1' }],
    ['HTTP://Example.com/A', { kind: 'open', url: 'http://Example.com/A' }],
    ['mailto:ann%40example.com?subject=hi', { kind: 'copy', text: 'ann@example.com' }],
    ['MAILTO:bob@example.com', { kind: 'copy', text: 'bob@example.com' }],
    ['mailto:', null],
    ['file:///etc/passwd', null],
    ['javascript:alert(1)', null],
    ['ftp://example.com', null],
  ])('%s', (url, target) => {
    expect(linkTarget(url)).toEqual(target);
  });

  it('keeps a malformed escape as written', () => {
    expect(mailAddress('mailto:a%zz@b.c')).toBe('a%zz@b.c');
  });
});
