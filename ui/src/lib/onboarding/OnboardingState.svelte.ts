// The onboarding window's state: the step on screen and the work each step does while it shows
// (the account, Git, the microphone check, the languages, the agents, the practice and the login
// item), the moves between steps with their analytics and stored step, and the lines the window
// sends to the notch bar on a first run.

import { emit, invokeCommand, listen, type HarnessStatus, type LoginItemStatus } from '../bridge';
import type { GitCheck, GitInstallAnswer } from '../display/git';
import { trackEvent } from '../foundation/analytics';
import { errorText } from '../foundation/errors';
import { GitCheckState } from '../foundation/GitCheckState.svelte';
import { readSettings, writeSetting } from '../foundation/settings';
import { secondsSince, Subscriptions } from '../foundation/subscriptions';
import type { SigninEvent, SigninView } from '../hub/signin';
import { SigninState } from '../hub/SigninState.svelte';
import { accountStatusOf, kSignedOut, type AccountStatus } from '../settings/account';
import { agentTiles, readyNames, type AgentTile } from './agentTiles';
import { chosenLanguages, languageFromBrowser } from './languages';
import { OnboardingMic } from './OnboardingMic.svelte';
import {
  kPracticeRequest,
  kPracticeStart,
  practiceAfterTurn,
  practiceOnEntry,
  type Practice,
  type PracticeCheck,
} from './practice';
import {
  kGreeting,
  kSteps,
  leaveAction,
  mayMoveOn,
  nextStep,
  previousStep,
  stepConfirmation,
  storedStep,
  type Step,
} from './steps';

/** How long after the practice succeeded the window moves on by itself. */
export const kPracticeDoneMs = 2500;

export class OnboardingState {
  step = $state<Step>('welcome');
  loaded = $state(false);
  /** Onboarding was finished before: the window sends no notch lines. */
  repeat = $state(false);
  languages = $state<string[]>([]);
  languageListOpen = $state(false);
  languageSearch = $state('');

  account = $state.raw<AccountStatus>(kSignedOut);
  readonly signin = new SigninState({ onView: (view) => this.#followSignin(view), cancelledEventEnds: true });
  /** The browser sign-in has waited a minute: the step suggests opening the page again. */
  signinSlow = $state(false);

  readonly gitState = new GitCheckState('onboarding', () => this.#confirm());
  gitError = $state('');

  readonly mic = new OnboardingMic();
  /** Why the system's settings didn't open, until the next try. */
  settingsError = $state('');

  agents = $state.raw<AgentTile[] | null>(null);
  agentsError = $state('');

  practice = $state.raw<Practice>(kPracticeStart);
  practiceBusy = $state<'open' | 'retry' | null>(null);
  practiceError = $state('');

  loginItem = $state.raw<LoginItemStatus | null>(null);
  openAtLogin = $state(true);

  readonly progress = $derived(kSteps.indexOf(this.step) / (kSteps.length - 1));
  readonly readyAgents = $derived(this.agents ? readyNames(this.agents).length : null);
  readonly micDone = $derived(this.mic.heard || this.mic.verdict.without);
  readonly canMoveOn = $derived(
    mayMoveOn(this.step, { signedIn: this.account.signed_in, gitFound: !!this.git?.found, micDone: this.micDone }),
  );

  readonly #gitName: string;
  readonly #browserLanguage: string;
  readonly #subscriptions = new Subscriptions();
  #openedAt = Date.now();
  #shownAt = Date.now();
  #confirmations = new Map<Step, string>();
  #sticky: string | null = null;
  #practiceTimer: ReturnType<typeof setTimeout> | null = null;
  #signinTimer: ReturnType<typeof setTimeout> | null = null;
  #permissionSent = false;

  constructor(options: { gitName: string; browserLanguage?: string }) {
    this.#gitName = options.gitName;
    this.#browserLanguage = options.browserLanguage ?? 'en';
  }

  get git(): GitCheck | null {
    return this.gitState.check;
  }

  get gitChecking(): boolean {
    return this.gitState.checking;
  }

  get gitInstall(): GitInstallAnswer | null {
    return this.gitState.install;
  }

  // ---- life of the window

  /** Reads the settings, subscribes and shows the stored step. */
  async start(): Promise<void> {
    this.#openedAt = Date.now();
    this.#subscribe();
    let step: Step = 'welcome';
    let languages: string[] = [];
    try {
      const settings = await readSettings();
      step = storedStep(settings['onboarding_step']);
      this.repeat = settings['onboarded'] === true;
      languages = chosenLanguages(settings['voice_languages']);
    } catch (error) {
      console.warn('[onboarding] lumo_config_get', error);
    }
    this.languages = languages.length ? languages : [languageFromBrowser(this.#browserLanguage)];
    this.step = step;
    this.loaded = true;
    this.#enter(step);
  }

  /** The page closes: every subscription and timer ends and the microphone is released. */
  dispose(): void {
    this.#leave(this.step);
    this.#subscriptions.dispose();
    this.#followSignin(null);
  }

  /** The window got the focus. */
  onFocus(): void {
    if (this.step === 'agents') void this.loadAgents(true);
    else if (this.step === 'git' && !this.git?.found) void this.checkGit(false);
    else if (this.step === 'microphone') void this.mic.check(true);
  }

  #subscribe(): void {
    const on = <T>(event: string, handler: (payload: T) => void) =>
      this.#subscriptions.add(listen<T>(event, (e) => handler(e.payload)));
    on<unknown>('lumo://account-changed', (account) => {
      if (!account) return;
      this.account = accountStatusOf(account);
      this.signin.onAccount(account);
      this.#confirm();
    });
    on<SigninEvent>('lumo://signin', (payload) => this.signin.onEvent(payload));
    on<GitCheck>('lumo://git', (check) => {
      if (check) this.gitState.take(check);
    });
    on<{ git?: boolean; message?: string }>('lumo://term-failed', (payload) => {
      if (payload?.git) {
        this.gitState.installFailed();
        this.gitError = payload.message ?? '';
      } else if (this.step === 'agents') {
        this.agentsError = payload?.message ?? '';
      }
    });
    const agentsChanged = () => {
      if (this.step === 'agents' || this.agents) void this.loadAgents(false);
    };
    on<unknown>('lumo://agents', agentsChanged);
    on<unknown>('lumo://git', agentsChanged);
    on<{ sid?: string }>('lumo://turn-finished', (payload) => void this.#practiceTurnFinished(payload?.sid));
    // The hub's practice card: "Finish setup" (`finish_from_card`) and "Continue anyway" move on.
    on<{ action?: string }>('lumo://practice-action', (payload) => {
      const action = payload?.action;
      if (
        (action === 'finish' || action === 'finish_from_card' || action === 'continue_anyway') &&
        this.step === 'practice'
      )
        this.moveOn();
    });
    on<{ sid?: string; event?: { kind?: string } }>('lumo://session-event', (payload) => {
      const p = this.practice;
      if (!payload?.sid || payload.sid !== p.sid || payload.event?.kind === 'turn_done') return;
      if (p.phase === 'replied' || p.phase === 'failed') this.practice = { ...p, phase: 'waiting' };
    });
    on<{ folder?: string; needs?: boolean }>('lumo://attention', (payload) => {
      const p = this.practice;
      if (!payload?.folder || payload.folder !== p.folder || p.phase === 'start' || p.phase === 'done') return;
      if (payload.needs) this.practice = { ...p, phase: 'asking' };
      else if (p.phase === 'asking') this.practice = { ...p, phase: 'waiting' };
    });
  }

  // ---- moving between steps

  /** The main button's move: on, when the step allows it. */
  moveOn(): void {
    if (!this.canMoveOn) return;
    this.languageListOpen = false;
    const from = this.step;
    this.#track(from, leaveAction(from, this.practice.phase === 'done'));
    if (from === 'welcome') this.#say(kGreeting, { glow: true });
    this.#go(nextStep(from, this.readyAgents));
  }

  /** "Skip": moves on whatever the step's state. */
  skip(): void {
    this.languageListOpen = false;
    this.#track(this.step, 'skip');
    this.#go(nextStep(this.step, this.readyAgents));
  }

  back(): void {
    this.#track(this.step, 'back');
    this.#go(previousStep(this.step, this.readyAgents));
  }

  #go(to: Step): void {
    const from = this.step;
    if (to === from) return;
    this.#leave(from);
    this.step = to;
    writeSetting('onboarding_step', to).catch((error) => console.warn('[onboarding] lumo_config_set', error));
    this.#enter(to);
  }

  #enter(step: Step): void {
    this.#shownAt = Date.now();
    this.#track(step, 'view', 0);
    switch (step) {
      case 'signin':
        void this.loadAccount();
        break;
      case 'git':
        void this.checkGit(false);
        break;
      case 'microphone':
        this.mic.start({ onHeard: () => this.#confirm(), onGranted: () => this.#micGranted() });
        break;
      case 'agents':
        void this.loadAgents(true);
        break;
      case 'practice':
        void this.#practiceEntry();
        break;
      case 'done':
        void this.#loadLoginItem();
        break;
    }
  }

  #leave(step: Step): void {
    if (step === 'microphone') this.mic.stop();
    if (step === 'practice') {
      if (this.#practiceTimer) clearTimeout(this.#practiceTimer);
      this.#practiceTimer = null;
      this.#clearSticky();
    }
  }

  #track(step: Step, action: string, secs: number = secondsSince(this.#shownAt)): void {
    if (!this.loaded) return;
    trackEvent('onboarding_step', { step, action, secs });
  }

  // ---- notch lines (first run only)

  #say(text: string, options: { glow?: boolean; sticky?: boolean } = {}): void {
    if (this.repeat || !text) return;
    if (options.sticky) this.#sticky = text;
    void emit('lumo://onboarding-say', { text, glow: !!options.glow, sticky: !!options.sticky }).catch(() => {});
  }

  #clearSticky(): void {
    const text = this.#sticky;
    this.#sticky = null;
    if (text) void emit('lumo://onboarding-say', { text, clear: true }).catch(() => {});
  }

  // Each new, non-empty confirmation of the step on screen goes to the notch once.
  #confirm(): void {
    const text = stepConfirmation(
      this.step,
      {
        signedIn: this.account.signed_in,
        gitFound: !!this.git?.found,
        micDone: this.micDone,
        heard: this.mic.heard,
        readyNames: this.agents ? readyNames(this.agents) : null,
      },
      this.#gitName,
    );
    if (!text || this.#confirmations.get(this.step) === text) return;
    this.#confirmations.set(this.step, text);
    this.#say(text);
  }

  // ---- sign-in

  async loadAccount(): Promise<void> {
    try {
      const account = await invokeCommand('lumo_account_status');
      this.account = accountStatusOf(account);
      this.signin.onAccount(account);
      this.#confirm();
    } catch (error) {
      console.warn('[onboarding] lumo_account_status', error);
    }
  }

  // The "slow" line shows once the sign-in has waited a minute; the wait ending hides it.
  #followSignin(view: SigninView | null): void {
    if (view?.phase === 'waiting') {
      this.#signinTimer ??= setTimeout(() => (this.signinSlow = true), 60_000);
      return;
    }
    if (this.#signinTimer) clearTimeout(this.#signinTimer);
    this.#signinTimer = null;
    this.signinSlow = false;
  }

  // ---- Git

  /** One check at a time; an answer that is no longer the newest is dropped. */
  checkGit(full: boolean): Promise<void> {
    return this.gitState.run(full);
  }

  async installGit(): Promise<void> {
    this.gitError = '';
    try {
      await this.gitState.installGit();
    } catch (error) {
      this.gitError = errorText(error);
    }
  }

  async chooseGit(path: string): Promise<void> {
    this.gitError = '';
    try {
      await this.gitState.choose(path);
    } catch (error) {
      this.gitError = errorText(error);
    }
  }

  /** A web page of the Git step; a browser that doesn't open shows on the step. */
  openUrl(url: string): void {
    this.gitError = '';
    invokeCommand('open_url', { url }).catch((error) => (this.gitError = `Couldn't open ${url}: ${errorText(error)}`));
  }

  // ---- microphone

  // Once per window: the microphone access was found granted.
  #micGranted(): void {
    if (this.#permissionSent) return;
    this.#permissionSent = true;
    trackEvent('onboarding_permission', { perm: 'mic', granted: true });
  }

  /** "Open microphone settings": checks again, opens the settings when access is off, re-checks. */
  async openMicSettings(): Promise<void> {
    await this.mic.check(true);
    const status = this.mic.status;
    if (status?.known && !status.granted) await this.openSettings('microphone');
    await this.mic.check(true);
  }

  async openSettings(kind: 'microphone' | 'sound'): Promise<void> {
    this.settingsError = '';
    try {
      await invokeCommand('open_privacy_settings', { kind });
    } catch (error) {
      this.settingsError = errorText(error);
    }
  }

  // ---- languages

  /** Continue on the languages step: the choice is stored, then the window moves on. */
  saveLanguages(): void {
    writeSetting('voice_languages', [...this.languages]).catch((error) =>
      console.warn('[onboarding] lumo_config_set', error),
    );
    this.moveOn();
  }

  closeLanguageList(): void {
    this.languageListOpen = false;
    this.languageSearch = '';
  }

  // ---- agents

  async loadAgents(fresh: boolean): Promise<void> {
    try {
      const list = (await invokeCommand('harness_status', { fresh })) as HarnessStatus[];
      this.agents = agentTiles(list, this.#gitName);
      this.#confirm();
    } catch (error) {
      console.warn('[onboarding] harness_status', error);
    }
  }

  async runTile(tile: AgentTile): Promise<void> {
    this.agentsError = '';
    const run = tile.run;
    if (!run) return;
    try {
      if (run.kind === 'git') await this.gitState.installGit();
      else if (run.kind === 'connect') await invokeCommand('antigravity_connect');
      else await invokeCommand('harness_open_terminal', { harness: tile.id, action: run.action });
    } catch (error) {
      this.agentsError = errorText(error);
    }
  }

  // ---- practice

  async #practiceEntry(): Promise<void> {
    try {
      const check = await invokeCommand('practice_check', { sid: null });
      if (this.step === 'practice') this.practice = practiceOnEntry(this.practice, check);
    } catch (error) {
      console.warn('[onboarding] practice_check', error);
    }
  }

  /** "Open practice project", or "Use" another agent with the practice request. */
  async openPractice(alternative: string | null): Promise<void> {
    this.practiceError = '';
    this.practiceBusy = 'open';
    try {
      const opened = await invokeCommand('practice_open', {
        harness: alternative,
        text: alternative ? kPracticeRequest : null,
        via: 'window',
      });
      this.practice = {
        ...kPracticeStart,
        phase: 'waiting',
        sid: opened.sid,
        folder: opened.folder,
        agent: alternative ?? this.practice.agent,
      };
      this.#clearSticky();
      this.#say(`Say: “${kPracticeRequest}”`, { sticky: true });
    } catch (error) {
      this.practiceError = errorText(error);
    } finally {
      this.practiceBusy = null;
    }
  }

  async retryPractice(): Promise<void> {
    const sid = this.practice.sid;
    if (!sid) return;
    this.practiceError = '';
    this.practiceBusy = 'retry';
    try {
      await invokeCommand('practice_retry', { sid, text: kPracticeRequest, via: 'window' });
      this.practice = { ...this.practice, phase: 'waiting' };
    } catch (error) {
      this.practiceError = errorText(error);
    } finally {
      this.practiceBusy = null;
    }
  }

  continueAnyway(): void {
    invokeCommand('practice_note', { action: 'continue_anyway', from: 'window', reason: this.practice.reason }).catch(
      (error) => console.warn('[onboarding] practice_note', error),
    );
    this.moveOn();
  }

  async #practiceTurnFinished(sid: string | undefined): Promise<void> {
    const p = this.practice;
    if (!sid || p.phase === 'start' || p.phase === 'done') return;
    let check: PracticeCheck;
    try {
      check = await invokeCommand('practice_check', { sid });
    } catch (error) {
      console.warn('[onboarding] practice_check', error);
      return;
    }
    if (!check.practice || check.sid !== this.practice.sid) return;
    this.practice = practiceAfterTurn(this.practice, check);
    if (this.practice.phase === 'done') this.#practiceDone();
  }

  #practiceDone(): void {
    writeSetting('practice_card', null).catch((error) => console.warn('[onboarding] lumo_config_set', error));
    void emit('lumo://practice-card', { folder: null }).catch(() => {});
    this.#clearSticky();
    invokeCommand('open_onboarding').catch((error) => console.warn('[onboarding] open_onboarding', error));
    if (this.#practiceTimer) clearTimeout(this.#practiceTimer);
    this.#practiceTimer = setTimeout(() => {
      this.#practiceTimer = null;
      if (this.step === 'practice') this.moveOn();
    }, kPracticeDoneMs);
  }

  // ---- the last step

  async #loadLoginItem(): Promise<void> {
    try {
      this.loginItem = await invokeCommand('login_item_status');
    } catch (error) {
      console.warn('[onboarding] login_item_status', error);
    }
  }

  /** Finishing, with the chosen project folder or none ("Later"). */
  async finish(folder: string | null): Promise<void> {
    if (folder === null) this.#say('Click here to choose a chat.', { glow: true, sticky: true });
    trackEvent('onboarding_step', { step: 'done', action: 'next', secs: secondsSince(this.#openedAt) });
    const state = this.loginItem?.state;
    if (state && state !== 'unavailable' && state !== 'other')
      await invokeCommand('login_item_set', { on: this.openAtLogin }).catch((error) =>
        console.warn('[onboarding] login_item_set', error),
      );
    await invokeCommand('onboarding_finish', { folder }).catch((error) =>
      console.warn('[onboarding] onboarding_finish', error),
    );
  }
}
