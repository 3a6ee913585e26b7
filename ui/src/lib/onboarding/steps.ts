// The onboarding window's steps: their order, the stored step, when the main button may move on,
// where Next and Back lead (the practice is skipped while no agent is ready), and the lines the
// window sends to the notch bar.

export const kSteps = ['welcome', 'signin', 'git', 'microphone', 'language', 'agents', 'practice', 'done'] as const;

export type Step = (typeof kSteps)[number];

/** The stored step; a value that names no step gives the first one. */
export function storedStep(value: unknown): Step {
  return kSteps.find((step) => step === value) ?? 'welcome';
}

/** The progress bar's width, 0 to 1: the step's index over the number of steps less one. */
export function stepProgress(step: Step): number {
  return kSteps.indexOf(step) / (kSteps.length - 1);
}

/** What the steps know that decides whether the main button moves on. */
export interface MoveFacts {
  signedIn: boolean;
  gitFound: boolean;
  /** The user has been heard, or the microphone's verdict lets them go on without one. */
  micDone: boolean;
}

export function mayMoveOn(step: Step, facts: MoveFacts): boolean {
  switch (step) {
    case 'signin':
      return facts.signedIn;
    case 'git':
      return facts.gitFound;
    case 'microphone':
      return facts.micDone;
    case 'done':
      return false;
    default:
      return true;
  }
}

/**
 * Whether the practice is left out: once the agent list has loaded (null before) and no agent in
 * it is ready.
 */
export function skipsPractice(readyAgents: number | null): boolean {
  return readyAgents === 0;
}

export function nextStep(step: Step, readyAgents: number | null): Step {
  const next = kSteps[Math.min(kSteps.indexOf(step) + 1, kSteps.length - 1)]!;
  return next === 'practice' && skipsPractice(readyAgents) ? 'done' : next;
}

export function previousStep(step: Step, readyAgents: number | null): Step {
  const back = kSteps[Math.max(kSteps.indexOf(step) - 1, 0)]!;
  return back === 'practice' && skipsPractice(readyAgents) ? 'agents' : back;
}

/** The analytics action of leaving a step forwards: the optional steps are skipped, not done. */
export function leaveAction(step: Step, practiceDone: boolean): 'next' | 'skip' {
  if (step === 'language') return 'skip';
  if (step === 'practice' && !practiceDone) return 'skip';
  return 'next';
}

export function showsBack(step: Step): boolean {
  return step !== 'welcome' && step !== 'done';
}

/** "Skip" shows on the languages (list closed) and on the practice before it starts. */
export function showsSkip(step: Step, languageListOpen: boolean, practiceStarted: boolean): boolean {
  if (step === 'language') return !languageListOpen;
  return step === 'practice' && !practiceStarted;
}

export const kGreeting = "Hi, I'm Lumo. I live up here.";

/** The notch line of the agents step, by the names of the ready agents. */
export function agentsReadyLine(names: readonly string[]): string {
  if (names.length === 0) return 'No agent ready yet.';
  if (names.length === 1) return `${names[0]} is ready — Lumo hands the work to it.`;
  if (names.length === 2) return `${names.join(' and ')} are ready — Lumo hands the work to them.`;
  return `${names.length} agents ready — Lumo hands the work to them.`;
}

/** A step's confirmation, as the notch shows it on a first run; empty while there is none. */
export function stepConfirmation(
  step: Step,
  facts: MoveFacts & { heard: boolean; readyNames: readonly string[] | null },
  gitName: string,
): string {
  switch (step) {
    case 'signin':
      return facts.signedIn ? 'Signed in.' : '';
    case 'git':
      return facts.gitFound ? `${gitName} is installed.` : '';
    case 'microphone':
      return facts.heard ? 'Heard you. Sounds great.' : '';
    case 'agents':
      return facts.readyNames ? agentsReadyLine(facts.readyNames) : '';
    default:
      return '';
  }
}

/** The name of the system's Git, as the words' missing-Git heading gives it ("Lumo needs " + name). */
export function gitNameOf(words: { noGitTitle: string }): string {
  return words.noGitTitle.replace(/^Lumo needs /, '');
}

/**
 * The sign-in step's explanation after a failed sign-in. It reads the network's words (the HTTP
 * client's or the server's), which the core passes on inside its own sentence.
 */
export function signinErrorLine(error: string): string {
  return /network|connect|time ?out|dns|offline|unreachable/i.test(error)
    ? "Lumo couldn't reach the sign-in page. Check your connection, then try again."
    : "Sign-in didn't finish. Try again.";
}
