import { describe, expect, it } from 'vitest';
import { isWindowsPath, pathBaseName, pathFromSegments, pathJoin, pathRelative, pathsEqual } from './paths';

describe('paths', () => {
  it.each([
    ['C:\\Users\\me', true],
    ['c:/Users/me', true],
    ['\\\\server\\share', true],
    ['C:', false],
    ['/home/me', false],
    ['relative\\path', false],
  ])('%s is a Windows path: %s', (path, windows) => {
    expect(isWindowsPath(path)).toBe(windows);
  });

  it.each([
    ['C:\\Users\\me\\', 'me'],
    ['/home/me/project', 'project'],
    ['/home/me/a\\b', 'a\\b'],
    ['C:/a/b.txt', 'b.txt'],
    ['///', '///'],
    ['name', 'name'],
  ])('the base name of %s is %s', (path, base) => {
    expect(pathBaseName(path)).toBe(base);
  });

  it.each([
    ['C:\\Users\\', '/docs/a.txt', 'C:\\Users\\docs\\a.txt'],
    ['C:\\', 'x', 'C:\\x'],
    ['C:/', 'x', 'C:/x'],
    ['C:\\\\', '\\x', 'C:\\x'],
    ['/home/me/', '/sub/file', '/home/me/sub/file'],
    ['///', 'etc', '/etc'],
    ['\\\\server\\share', 'dir/f', '\\\\server\\share\\dir\\f'],
  ])('%s joined with %s is %s', (base, part, joined) => {
    expect(pathJoin(base, part)).toBe(joined);
  });

  it.each([
    ['C:\\Users\\Me\\Project', 'c:/users/me/project/', true],
    ['\\\\?\\C:\\Work', 'C:\\work', true],
    ['\\\\?\\UNC\\server\\share\\x', '\\\\server\\share\\x', true],
    ['/home/Me', '/home/me', false],
    ['/home/me/', '/home/me', true],
    ['C:\\a', '/a', false],
    ['C:\\a\\b', 'C:\\a', false],
  ])('%s equals %s: %s', (a, b, equal) => {
    expect(pathsEqual(a, b)).toBe(equal);
  });

  it.each([
    ['C:\\Proj\\src\\Main.ts', 'c:\\proj', 'src/Main.ts'],
    ['/p/src/a.ts', '/p/', 'src/a.ts'],
    ['/p', '/p', null],
    ['/p2/a', '/p', null],
    ['/p/a', '', null],
    ['C:\\p\\a', '/p', null],
    ['/p//a', '/p', null],
  ])('%s relative to %s is %s', (path, folder, relative) => {
    expect(pathRelative(path, folder)).toBe(relative);
  });

  it('makes a Windows path from segments, skipping empty ones', () => {
    expect(pathFromSegments(['C:', '', 'Users', 'a/b'])).toBe('C:\\Users\\a\\b');
  });
});
