import { describe, expect, it } from 'vitest';
import { addPaths, base64Of, droppedPaths, imageUrl, isImageAttachment, removePaths } from './attachments';

describe('attachments', () => {
  it.each([
    ['/home/u/app/.lumo-uploads/pasted/Pasted image 2026-01-01 10.00.00.png', true],
    ['/home/u/.lumo/proj-1/req/shot.JPG', true],
    ['C:\\Users\\u\\.lumo-beta\\x\\a.webp', true],
    ['/home/u/Pictures/holiday.png', false],
    ['/home/u/app/.lumo-uploads/notes.txt', false],
    ['/home/u/app/.lumo-uploads/drawing.svg', false],
  ])('%s shows as a thumbnail: %s', (path, image) => {
    expect(isImageAttachment(path)).toBe(image);
  });

  it('loads pictures relative to the page, the whole path in one segment', () => {
    expect(imageUrl('/h/.lumo-uploads/a b/#1?.png')).toBe('asset/%2Fh%2F.lumo-uploads%2Fa%20b%2F%231%3F.png');
  });

  it('adds without repeats and removes', () => {
    expect(addPaths(['/a', '/b'], ['/b', '', '/c', '/c'])).toEqual(['/a', '/b', '/c']);
    expect(removePaths(['/a', '/b', '/c'], ['/b'])).toEqual(['/a', '/c']);
  });

  it('encodes bytes as Base64', async () => {
    expect(await base64Of(new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff])]))).toBe('iVBOR/8=');
  });

  it('takes the local files of a drop', () => {
    const list = '# a comment\r\nfile:///home/u/My%20Shot.png\r\nhttps://example.com/a.png\r\nfile:///C:/Users/u/a.txt';
    expect(droppedPaths(list)).toEqual(['/home/u/My Shot.png', 'C:\\Users\\u\\a.txt']);
  });
});
