import { describe, expect, it } from 'vitest';
import { agentTile, agentTiles, readyNames } from './agentTiles';
import { mainButton, type MainFacts } from './mainButton';
import { micVerdict } from './micVerdict';
import { kPracticeStart } from './practice';
import {
  agentsReadyLine,
  leaveAction,
  mayMoveOn,
  nextStep,
  previousStep,
  showsSkip,
  signinErrorLine,
  stepConfirmation,
  stepProgress,
  storedStep,
  gitNameOf,
  type Step,
} from './steps';
import { kLinuxWords, kWindowsWords } from '../foundation/platformWords';

describe('onboarding steps', () => {
  it('starts at the stored step, or the first for a value that names none', () => {
    expect(storedStep('practice')).toBe('practice');
    for (const value of ['nope', 3, null, undefined, { step: 'git' }]) expect(storedStep(value)).toBe('welcome');
    expect(stepProgress('welcome')).toBe(0);
    expect(stepProgress('done')).toBe(1);
    expect(stepProgress('microphone')).toBeCloseTo(3 / 7);
  });

  it('leaves the practice out, both ways, once the list loaded with no agent ready', () => {
    expect(nextStep('agents', 0)).toBe('done');
    expect(previousStep('done', 0)).toBe('agents');
    // Before the list loaded, and with an agent ready, the practice stays.
    expect(nextStep('agents', null)).toBe('practice');
    expect(nextStep('agents', 1)).toBe('practice');
    expect(previousStep('done', 2)).toBe('practice');
    expect(nextStep('welcome', 0)).toBe('signin');
    expect(previousStep('signin', 0)).toBe('welcome');
  });

  it('moves on only when the step allows it', () => {
    const none = { signedIn: false, gitFound: false, micDone: false };
    const all = { signedIn: true, gitFound: true, micDone: true };
    const blocked = ['signin', 'git', 'microphone', 'done'] as const;
    for (const step of blocked) expect(mayMoveOn(step, none), step).toBe(false);
    for (const step of ['welcome', 'language', 'agents', 'practice'] as const) expect(mayMoveOn(step, none)).toBe(true);
    for (const step of blocked.slice(0, 3)) expect(mayMoveOn(step, all)).toBe(true);
    expect(mayMoveOn('done', all)).toBe(false);
  });

  it('records the optional steps as skipped, and shows Skip only where it applies', () => {
    expect(leaveAction('language', false)).toBe('skip');
    expect(leaveAction('practice', false)).toBe('skip');
    expect(leaveAction('practice', true)).toBe('next');
    expect(leaveAction('git', false)).toBe('next');
    expect(showsSkip('language', false, false)).toBe(true);
    expect(showsSkip('language', true, false)).toBe(false);
    expect(showsSkip('practice', false, false)).toBe(true);
    expect(showsSkip('practice', false, true)).toBe(false);
    expect(showsSkip('agents', false, false)).toBe(false);
  });

  it('words the notch lines by the step and the ready agents', () => {
    expect(agentsReadyLine([])).toBe('No agent ready yet.');
    expect(agentsReadyLine(['Codex'])).toBe('Codex is ready — Lumo hands the work to it.');
    expect(agentsReadyLine(['Codex', 'pi'])).toBe('Codex and pi are ready — Lumo hands the work to them.');
    expect(agentsReadyLine(['Codex', 'pi', 'OpenCode'])).toBe('3 agents ready — Lumo hands the work to them.');
    const facts = { signedIn: true, gitFound: true, micDone: true, heard: true, readyNames: null };
    const confirmation = (step: Step, f = facts) => stepConfirmation(step, f, gitNameOf(kWindowsWords.git));
    expect(confirmation('signin')).toBe('Signed in.');
    expect(confirmation('git')).toBe(`${kWindowsWords.git.noGitTitle.slice('Lumo needs '.length)} is installed.`);
    expect(stepConfirmation('git', facts, gitNameOf(kLinuxWords.git))).toBe('Git is installed.');
    expect(confirmation('microphone')).toBe('Heard you. Sounds great.');
    expect(confirmation('microphone', { ...facts, heard: false })).toBe('');
    expect(confirmation('agents')).toBe('');
  });

  it.each([
    ['network error', true],
    ['could not Connect', true],
    ['timed out: timeout', true],
    ['time out', true],
    ['DNS lookup failed', true],
    ['offline', true],
    ['host unreachable', true],
    ['the state did not match', false],
  ])('a sign-in error %j reads as a connection problem: %s', (text, connection) => {
    expect(signinErrorLine(text).startsWith("Lumo couldn't reach")).toBe(connection);
  });
});

describe('the main button', () => {
  const base: MainFacts = {
    step: 'welcome',
    signedIn: false,
    signinWaiting: false,
    gitFound: false,
    gitChecked: false,
    gitInstallLabel: 'Install Git for Windows',
    heard: false,
    mic: micVerdict(null, false),
    languageListOpen: false,
    practice: kPracticeStart,
    practiceBusy: null,
  };
  const granted = { known: true, granted: true, blockedBy: null, device: true, devices: 1, openError: null };

  it.each<[string, Partial<MainFacts>, string, boolean]>([
    ['welcome', {}, 'Get started', false],
    ['signin', { step: 'signin' }, 'Sign in', false],
    ['signin waiting', { step: 'signin', signinWaiting: true }, 'Waiting for your browser…', true],
    ['signed in', { step: 'signin', signedIn: true, signinWaiting: true }, 'Continue', false],
    ['git unchecked', { step: 'git' }, 'Checking…', true],
    ['git missing', { step: 'git', gitChecked: true }, 'Install Git for Windows', false],
    ['git found', { step: 'git', gitChecked: true, gitFound: true }, 'Continue', false],
    ['mic checking', { step: 'microphone' }, 'Checking…', true],
    ['mic silent', { step: 'microphone', mic: micVerdict(granted, true) }, 'Continue', true],
    ['mic heard', { step: 'microphone', mic: micVerdict(granted, true), heard: true }, 'Continue', false],
    [
      'mic blocked by the device',
      { step: 'microphone', mic: micVerdict({ ...granted, granted: false, blockedBy: 'device' }, false) },
      'Continue without a microphone',
      false,
    ],
    [
      'mic blocked by the user',
      { step: 'microphone', mic: micVerdict({ ...granted, granted: false, blockedBy: 'user' }, false) },
      'Open microphone settings',
      false,
    ],
    ['mic unknown', { step: 'microphone', mic: micVerdict({ ...granted, known: false }, false) }, 'Try again', false],
    ['languages', { step: 'language' }, 'Continue', false],
    ['languages list', { step: 'language', languageListOpen: true }, 'Done', false],
    ['practice', { step: 'practice' }, 'Open practice project', false],
    ['practice opening', { step: 'practice', practiceBusy: 'open' }, 'Opening…', true],
    ['practice sending', { step: 'practice', practiceBusy: 'retry' }, 'Sending…', true],
    ['done', { step: 'done' }, 'Open a project', false],
  ])('%s', (_name, facts, label, disabled) => {
    const button = mainButton({ ...base, ...facts });
    expect([button.label, button.disabled]).toEqual([label, disabled]);
  });
});

describe('agent tiles', () => {
  const agent = (fields: Record<string, unknown>) => ({
    id: 'codex',
    name: 'Codex',
    installed: true,
    auth: { kind: 'oauth' },
    install_hint: 'npm i -g codex',
    ...fields,
  });

  it.each<[string, Record<string, unknown>, string, string, string, unknown]>([
    [
      'broken, needs git',
      { installed: false, broken: 'x', broken_needs: 'git' },
      'install',
      'Codex needs Git for Windows to run',
      'Install Git',
      { kind: 'git' },
    ],
    [
      'broken, needs node',
      { installed: false, broken: 'x', broken_needs: 'node', node_hint: 'n' },
      'install',
      'Codex needs Node.js to run',
      'Install Node.js',
      { kind: 'terminal', action: 'node' },
    ],
    [
      'broken, git path',
      { installed: false, broken: 'needs git on the path', broken_needs: 'git_path' },
      'install',
      'Codex needs git on the path',
      'Install',
      null,
    ],
    [
      'broken',
      { installed: false, broken: 'exit 1', reinstall_command: 'r' },
      'install',
      "Found but doesn't run: exit 1",
      'Reinstall',
      { kind: 'terminal', action: 'reinstall' },
    ],
    [
      'broken, no commands',
      { installed: false, broken: 'exit 1', install_hint: '' },
      'install',
      "Found but doesn't run: exit 1",
      'Reinstall',
      null,
    ],
    [
      'needs node to install',
      { installed: false, needs_node: true, node_hint: 'n' },
      'install',
      'Needs Node.js to install',
      'Install Node.js',
      { kind: 'terminal', action: 'node' },
    ],
    [
      'installed, needs node',
      { needs_node: true },
      'install',
      'Needs Node.js',
      'Install Node.js',
      { kind: 'terminal', action: 'node' },
    ],
    [
      'connects in the app',
      { auth: { kind: 'none' }, connect_in_app: true },
      'signin',
      'Installed · not signed in',
      'Sign in',
      { kind: 'connect' },
    ],
    [
      'signs in in a terminal',
      { auth: { kind: 'none' }, login_command: 'codex login' },
      'signin',
      'Installed · not signed in',
      'Sign in',
      { kind: 'terminal', action: 'signin' },
    ],
    [
      'an update',
      { update: '2.0', update_command: 'u' },
      'ready',
      'Ready · update to 2.0 for the newest models',
      'Update',
      { kind: 'terminal', action: 'update' },
    ],
    ['an update for gemini', { id: 'gemini', update: '2.0', update_command: 'u' }, 'ready', 'Ready', 'Ready', null],
    ['ready', {}, 'ready', 'Ready', 'Ready', null],
    [
      'not installed',
      { installed: false },
      'install',
      'Not installed',
      'Install',
      { kind: 'terminal', action: 'install' },
    ],
  ])('%s', (_name, fields, state, label, next, run) => {
    const tile = agentTile(agent(fields) as never, 'Git for Windows');
    expect([tile.state, tile.label, tile.next, tile.run]).toEqual([state, label, next, run]);
  });

  it('sorts ready, then sign-in, then install, keeping the core order within each', () => {
    const tiles = agentTiles(
      [
        agent({ id: 'a', name: 'A', installed: false }),
        agent({ id: 'b', name: 'B' }),
        agent({ id: 'c', name: 'C', auth: { kind: 'none' } }),
        agent({ id: 'd', name: 'D' }),
      ] as never,
      'Git',
    );
    expect(tiles.map((t) => t.id)).toEqual(['b', 'd', 'c', 'a']);
    expect(readyNames(tiles)).toEqual(['B', 'D']);
  });
});
