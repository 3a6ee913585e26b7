import { describe, expect, it } from 'vitest';
import { authorWarning, fixConflictsRequest, mergeButton, mergeErrorText, prMeta, type PrStatus } from './checks';

const open: PrStatus = { number: 7, title: 'T', url: 'u', state: 'OPEN', mergeable: 'MERGEABLE', base: 'dev' };

describe('pull request card', () => {
  it.each([
    [{}, false, 'Merge'],
    [{ is_draft: true }, true, 'Mark the PR ready on GitHub first'],
    [{ mergeable: 'CONFLICTING' }, true, 'This pull request has conflicts with dev — fix them first'],
    [
      { mergeable: 'UNKNOWN' },
      true,
      'GitHub is checking whether this pull request can merge — press Refresh in a moment',
    ],
  ])('merge with %j: disabled %s, %j', (change, disabled, title) => {
    expect(mergeButton({ ...open, ...change } as PrStatus)).toEqual({ disabled, title });
  });

  it('writes state, checks and review', () => {
    expect(
      prMeta({ ...open, checks: 'pass', checks_passed: 3, checks_total: 4, review_decision: 'REVIEW_REQUIRED' }),
    ).toEqual({
      state: 'open',
      checks: ' checks',
      checksTitle: '3/4 checks passed',
      review: 'review required',
    });
    expect(prMeta({ ...open, is_draft: true })).toMatchObject({ state: 'draft', checks: 'no checks', review: null });
  });

  it.each([
    [
      'Error: Base branch was modified',
      'GitHub was still updating this pull request after the last push. Try Merge again in a moment.',
    ],
    ['Pull request is not mergeable', "GitHub can't merge this pull request — it has conflicts."],
    ['At least 1 approving review is required', 'GitHub needs an approving review before this can merge.'],
    ['2 of 3 required status checks have not succeeded', 'GitHub is waiting for the required checks to pass.'],
    ['dial tcp: i/o', "Can't reach GitHub — check your connection and try again."],
    ['something odd', "GitHub didn't merge this pull request — open it on GitHub to see why."],
  ])('merge failure %j reads %j', (error, text) => {
    expect(mergeErrorText(error)).toBe(text);
  });

  it('asks to merge the base in, main when unknown', () => {
    expect(fixConflictsRequest(3, null)).toMatch(
      /^Pull request #3 has conflicts with main\. .*merge origin\/main into/,
    );
  });
});

describe('author check', () => {
  it('names the distinct e-mails once and counts the commits', () => {
    const c = { short: 'a1', subject: 's', email: 'me@home.org' };
    expect(authorWarning({ offending: [c, { ...c, short: 'b2' }], want: '1+me@users.noreply.github.com' })).toEqual({
      head: '2 commits use me@home.org, which GitHub will reject with your email privacy setting on.',
      ask: 'Rewrite them to 1+me@users.noreply.github.com? Only unpushed commits change; content and messages stay the same.',
    });
    expect(authorWarning({ offending: [c], want: 'w' }).head).toMatch(/^1 commit uses me@home\.org,/);
  });
});
