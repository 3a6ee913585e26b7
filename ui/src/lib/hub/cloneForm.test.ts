import { describe, expect, it } from 'vitest';
import { coreError } from '../foundation/errors';
import { cloneErrorText, cloneRepo, cloneTarget, defaultCloneParent } from './cloneForm';

describe('cloneRepo', () => {
  it.each([
    ['owner/name', 'owner/name'],
    ['  https://github.com/o-1/my.repo.git/  ', 'o-1/my.repo'],
    ['github.com/o/r/pull/7', 'o/r'],
    ['https://www.github.com/o/r?tab=readme', 'o/r'],
    ['git@github.com:o/r.git', 'o/r'],
    ['', null],
    ['-o/r', null],
    ['o/-r', null],
    ['o/..', null],
    ['https://github.com/o/../x', null],
    ['gitlab.com/o/r', null],
    ['https://gitlab.com/o/r', null],
    ['o/r x', null],
    ['o/r$(id)', null],
    ['a/b/c', null],
  ])('%s', (text, repo) => {
    expect(cloneRepo(text)).toBe(repo);
  });
});

describe('clone places and errors', () => {
  it('puts the clone beside the project by default', () => {
    expect(defaultCloneParent('/home/ann/code/app/')).toBe('/home/ann/code');
    expect(defaultCloneParent('/app')).toBe('');
    expect(defaultCloneParent(null)).toBe('');
    expect(cloneTarget('/home/ann/code/', 'o/r')).toBe('/home/ann/code/r');
  });

  // Lumo's own refusals are told by their kind, whatever their words; git's and the GitHub
  // client's by their words.
  it.each([
    [
      coreError('/x/r already exists', 'already_exists'),
      'A folder with that name is already there — pick another place.',
    ],
    [coreError('not a GitHub URL or owner/repo', 'invalid_input'), "That isn't a GitHub link."],
    [coreError('/x/r already exists'), "Couldn't load from GitHub."],
    [coreError('not a GitHub URL or owner/repo'), "Couldn't load from GitHub."],
    [coreError('fatal: repository not found'), "GitHub can't find that (or you don't have access to it)."],
    ['dial tcp: i/o timeout', "Can't reach GitHub — check your connection and try again."],
    // git's own words when it reaches a prompt, a host it doesn't know, or Lumo's time limit.
    [
      coreError(
        "Cloning into '/x/r'...\nfatal: could not read Username for 'https://github.com': terminal prompts disabled",
      ),
      'GitHub needs you to sign in again — Settings → GitHub.',
    ],
    [
      coreError(
        "Cloning into '/x/r'...\nHost key verification failed.\r\nfatal: Could not read from remote repository.",
      ),
      "SSH doesn't know GitHub's host key yet — run ssh -T git@github.com once in a terminal, then try again.",
    ],
    [
      coreError(
        "git clone didn't finish within 5 minutes, so Lumo stopped it (it may have been waiting for the network or for a sign-in)",
        'timed_out',
      ),
      "Can't reach GitHub — check your connection and try again.",
    ],
    [coreError('something else'), "Couldn't load from GitHub."],
  ])('%s', (error, text) => {
    expect(cloneErrorText(error)).toBe(text);
  });
});
