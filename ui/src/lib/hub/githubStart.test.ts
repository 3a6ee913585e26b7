import { describe, expect, it } from 'vitest';
import { isGithubLink, itemTitle, promptWithItem, startPoint, type GhItem } from './githubStart';

describe('starting a chat from GitHub', () => {
  it.each([
    ['https://github.com/acme/app/pull/3', true],
    ['acme/app', true],
    ['  acme/app  ', true],
    ['fix login', false],
    ['acme/app extra', false],
    ['42', false],
  ])('%j is a link to resolve: %s', (text, link) => {
    expect(isGithubLink(text)).toBe(link);
  });

  const pr: GhItem = { kind: 'pr', number: 12, title: 'Fix it', branch: 'fix-it', repo: 'Acme/App' };
  const branch: GhItem = { kind: 'branch', title: 'dev', branch: 'dev' };

  it.each([
    [pr, 'new', 'acme/app', 'pr:12'],
    [branch, 'new', 'acme/app', 'dev'],
    [pr, 'main', 'acme/app', null],
    [pr, 'new', 'other/app', null],
    [pr, 'new', null, null],
    [null, 'new', 'acme/app', null],
  ])('start point of %j in %s of %s is %j', (item, ws, slug, start) => {
    expect(startPoint(item, ws, slug)).toBe(start);
  });

  it('titles the chat by the item and puts its text before the prompt', () => {
    expect(itemTitle(pr)).toBe('#12 Fix it');
    expect(itemTitle(branch)).toBe('dev');
    expect(promptWithItem('Review PR 12', 'and be quick')).toBe('Review PR 12\n\nand be quick');
    expect(promptWithItem('Review PR 12', '  ')).toBe('Review PR 12');
  });
});
