import { describe, expect, it } from 'vitest';
import { linkMenuItems, linkMenuPlace } from './linkMenu';

describe('web-link menu', () => {
  it.each([
    [10, 10, { x: 10, y: 10 }],
    [1000, 10, { x: 796, y: 10 }],
    [0, 790, { x: 4, y: 712 }],
  ])('a press at (%i, %i) in 1000×800 places it at %j', (x, y, place) => {
    expect(linkMenuPlace(x, y, 1000, 800)).toEqual(place);
  });

  it('offers mail addresses decoded and alone', () => {
    expect(linkMenuItems('mailto:a%40b.org?subject=hi')).toEqual({
      open: 'Write email',
      copy: 'Copy email address',
      copied: 'Email address copied',
      text: 'a@b.org',
    });
    expect(linkMenuItems('https://example.com').open).toBe('Open link');
  });
});
