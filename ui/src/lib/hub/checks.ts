// The Checks tab's wording: the pull request card's meta line and buttons, the friendly texts of
// GitHub's failures, and the request that asks the agent to fix a pull request's conflicts.

import { coreErrorKind, errorText } from '../foundation/errors';

/** A pull request as `pr_status` gives it. */
export interface PrStatus {
  number: number;
  title: string;
  url: string;
  state: 'OPEN' | 'MERGED' | 'CLOSED' | string;
  is_draft?: boolean;
  base?: string | null;
  review_decision?: string | null;
  mergeable?: 'MERGEABLE' | 'CONFLICTING' | 'UNKNOWN' | string | null;
  checks?: 'pass' | 'fail' | 'pending' | null;
  checks_total?: number;
  checks_passed?: number;
  /** Set when the record is only the branch's last merged pull request. */
  history?: boolean;
}

/** A review comment as `pr_comments` lists it. */
export interface PrComment {
  author: string;
  kind?: string;
  state?: string | null;
  path?: string | null;
  line?: number | null;
  body: string;
  at?: string;
  url?: string;
}

/** The author check before pushing: commits GitHub would refuse, and the private e-mail to use. */
export interface AuthorCheck {
  offending: { short: string; subject: string; email: string }[];
  want: string;
}

/** The warning over commits whose author e-mail GitHub would refuse. */
export function authorWarning(check: AuthorCheck): { head: string; ask: string } {
  const n = check.offending.length;
  const emails = [...new Set(check.offending.map((c) => c.email))].join(', ');
  return {
    head: `${n} ${n === 1 ? 'commit uses' : 'commits use'} ${emails}, which GitHub will reject with your email privacy setting on.`,
    ask: `${n === 1 ? 'Rewrite it to' : 'Rewrite them to'} ${check.want}? Only unpushed commits change; content and messages stay the same.`,
  };
}

const kChecking = 'GitHub is checking whether this pull request can merge — press Refresh in a moment';

/** The card's meta line: state, checks and review. */
export function prMeta(pr: PrStatus): { state: string; checks: string; checksTitle: string; review: string | null } {
  const review =
    pr.review_decision === 'APPROVED'
      ? 'approved'
      : pr.review_decision === 'CHANGES_REQUESTED'
        ? 'changes requested'
        : pr.review_decision
          ? 'review required'
          : null;
  return {
    state: pr.is_draft ? 'draft' : String(pr.state).toLowerCase(),
    checks: pr.checks ? ' checks' : 'no checks',
    checksTitle: pr.checks ? `${pr.checks_passed ?? 0}/${pr.checks_total ?? 0} checks passed` : 'No checks',
    review,
  };
}

/** Whether Merge is offered, and its title. */
export function mergeButton(pr: PrStatus): { disabled: boolean; title: string } {
  const base = pr.base || 'main';
  if (pr.is_draft) return { disabled: true, title: 'Mark the PR ready on GitHub first' };
  if (pr.mergeable === 'CONFLICTING')
    return { disabled: true, title: `This pull request has conflicts with ${base} — fix them first` };
  if (pr.mergeable === 'UNKNOWN') return { disabled: true, title: kChecking };
  return { disabled: false, title: 'Merge' };
}

export const kCheckingTitle = kChecking;

export const kMergeMethods = [
  { method: 'squash', label: 'Squash and merge', ask: 'Squash and merge' },
  { method: 'merge', label: 'Create a merge commit', ask: 'Merge' },
  { method: 'rebase', label: 'Rebase and merge', ask: 'Rebase and merge' },
] as const;

/**
 * The friendly text of a GitHub failure (the core's error or its text); `fallback` is the last
 * rule's text. Lumo's own refusal of a text that names no repository is told by its kind; the
 * other rules read the words of git and of the GitHub client.
 */
export function githubErrorText(error: unknown, fallback = "Couldn't load from GitHub."): string {
  if (coreErrorKind(error) === 'invalid_input') return "That isn't a GitHub link.";
  const e = errorText(error).toLowerCase();
  const any = (...words: string[]): boolean => words.some((w) => e.includes(w));
  if (e.includes('not a git repository'))
    return "This folder isn't a git repository, so it has no pull requests or issues. Paste a GitHub link to start from it.";
  if (
    any('no git remotes', 'none of the git remotes', 'known github host') ||
    /could not determine (the )?(base )?repo/.test(e)
  )
    return "This project isn't linked to a GitHub repository. Paste a GitHub link to start from it.";
  // git asking for a user name it can't be given: GitHub wants a sign-in (a private repository).
  if (
    any('gh auth login', 'authentication', 'not logged in', 'bad credentials', 'http 401', 'token') ||
    any('could not read username', 'could not read password')
  )
    return 'GitHub needs you to sign in again — Settings → GitHub.';
  if (
    any(
      'could not resolve host',
      'dial tcp',
      'network is unreachable',
      'timeout',
      'time out',
      'timed out',
      'connection refused',
      'connection reset',
      'no such host',
      'offline',
      // Lumo's own words for a git or gh run it stopped at its time limit.
      "didn't finish within",
      'took too long',
    )
  )
    return "Can't reach GitHub — check your connection and try again.";
  if (any('rate limit', 'secondary rate') || /http 403.*rate/.test(e))
    return 'GitHub is limiting requests for a moment — try again in a minute.';
  if (any('http 404', 'not found') || /could not resolve to a (repository|pullrequest|issue)/.test(e))
    return "GitHub can't find that (or you don't have access to it).";
  return fallback;
}

/** The friendly text of a failed merge. */
export function mergeErrorText(error: string): string {
  const e = error.replace(/^(Error:\s*)+/i, '').toLowerCase();
  if (e.includes('base branch was modified'))
    return 'GitHub was still updating this pull request after the last push. Try Merge again in a moment.';
  if (/not mergeable|merge conflict|conflict/.test(e))
    return "GitHub can't merge this pull request — it has conflicts.";
  if (/review|approv/.test(e)) return 'GitHub needs an approving review before this can merge.';
  if (/required status check|checks? ha(ve|s) not|failing/.test(e))
    return 'GitHub is waiting for the required checks to pass.';
  return githubErrorText(e, "GitHub didn't merge this pull request — open it on GitHub to see why.");
}

/** The request that asks the chat's agent to bring a conflicting branch up to date. */
export function fixConflictsRequest(number: number, base: string | null | undefined): string {
  const b = base || 'main';
  return `Pull request #${number} has conflicts with ${b}. Bring this branch up to date: fetch origin, merge origin/${b} into this branch (no rebase, no force push), resolve every conflict keeping what both sides meant, check that everything still works, then commit the merge and push.`;
}

/** A comment's meta after its author. */
export function commentMeta(comment: PrComment): string {
  let meta = '';
  if (comment.path) meta += ` · ${comment.path}${comment.line ? `:${comment.line}` : ''}`;
  if (comment.state)
    meta +=
      comment.state === 'APPROVED'
        ? ' · approved'
        : comment.state === 'CHANGES_REQUESTED'
          ? ' · changes requested'
          : ' · commented';
  return meta;
}
