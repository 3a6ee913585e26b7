// The create dialog's clone form: which repository a typed text names (as the core reads it), the
// folder a clone lands in, where clones go by default, and the words for a failed clone.

import { coreErrorKind, errorText } from '../foundation/errors';
import { githubErrorText } from './checks';

const kOwner = /^[A-Za-z0-9][A-Za-z0-9-]*$/;
const kName = /^[A-Za-z0-9._][A-Za-z0-9._-]*$/;

/**
 * The "owner/name" a typed text names: a GitHub link ("https://github.com/owner/name" with any
 * page after it), an SSH address ("git@github.com:owner/name.git") or "owner/name" itself; none
 * for anything else, and for names the core would refuse ("-x", "..").
 */
export function cloneRepo(text: string): string | null {
  let rest = text
    .trim()
    .replace(/[?#].*$/, '')
    .replace(/\/+$/, '');
  const web = /^(?:https?:\/\/)?(?:www\.)?github\.com\//.exec(rest);
  const ssh = /^git@github\.com:/.exec(rest);
  if (web) rest = rest.slice(web[0].length);
  else if (ssh) rest = rest.slice(ssh[0].length);
  else if (/\s/.test(rest) || rest.split('/').length !== 2 || rest.split('/')[0]!.includes('.')) return null;
  const [owner = '', rawName = ''] = rest.split('/');
  const name = rawName.replace(/(\.git)+$/, '');
  if (!kOwner.test(owner) || !kName.test(name) || name === '.' || name === '..') return null;
  return `${owner}/${name}`;
}

/** The folder a clone of `repo` lands in under `parent`. */
export function cloneTarget(parent: string, repo: string): string {
  const name = repo.slice(repo.indexOf('/') + 1);
  return `${parent.replace(/[\\/]+$/, '')}/${name}`;
}

/** Where clones go unless the user picks a place: beside the project, else nowhere yet. */
export function defaultCloneParent(project: string | null | undefined): string {
  if (!project) return '';
  const trimmed = project.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut > 0 ? trimmed.slice(0, cut) : '';
}

/** The error line of a failed clone (the core's error): a folder already in the way, else as GitHub's. */
export function cloneErrorText(error: unknown): string {
  if (coreErrorKind(error) === 'already_exists')
    return 'A folder with that name is already there — pick another place.';
  // A clone over SSH to a host ssh doesn't know yet: nobody can answer its question from here.
  if (errorText(error).toLowerCase().includes('host key verification failed'))
    return "SSH doesn't know GitHub's host key yet — run ssh -T git@github.com once in a terminal, then try again.";
  return githubErrorText(error);
}
