import { describe, expect, test } from 'vitest';
import { fileMenuPlace } from './fileLinkMenu';
import { absolutePath } from './filesPanel';

describe('the file link menu', () => {
  test.each([
    [[100, 100, 1280, 800], { x: 100, y: 100 }],
    [[1270, 790, 1280, 800], { x: 1070, y: 680 }],
    [[5, 5, 150, 90], { x: 0, y: 0 }],
  ])('a press at %o opens the menu at %o', ([x, y, w, h], place) => {
    expect(fileMenuPlace(x!, y!, w!, h!)).toEqual(place);
  });

  test.each([
    ['/home/ana/shop', 'src/app.ts', '/home/ana/shop/src/app.ts'],
    ['/home/ana/shop/', 'src/app.ts', '/home/ana/shop/src/app.ts'],
    ['C:\\Users\\ana\\shop', 'src/app.ts', 'C:\\Users\\ana\\shop\\src\\app.ts'],
    ['/', 'etc/hosts', '/etc/hosts'],
  ])('%s + %s is %s', (root, relative, path) => {
    expect(absolutePath(root, relative)).toBe(path);
  });
});
