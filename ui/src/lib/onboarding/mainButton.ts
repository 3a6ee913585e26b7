// The onboarding window's main button on each step: its label, whether it is disabled, and what a
// press does.

import { micMainLabel, type MicVerdict } from './micVerdict';
import { practiceActions, type Practice, type PracticeAction } from './practice';
import type { Step } from './steps';

export type MainPress =
  | 'move_on'
  | 'signin'
  | 'git_install'
  | 'mic_retry'
  | 'mic_settings'
  | 'languages_done'
  | 'languages_save'
  | 'choose_project'
  | `practice_${PracticeAction}`
  | null;

export interface MainButton {
  label: string;
  disabled: boolean;
  press: MainPress;
}

export interface MainFacts {
  step: Step;
  signedIn: boolean;
  signinWaiting: boolean;
  gitFound: boolean;
  /** A Git check answered. */
  gitChecked: boolean;
  gitInstallLabel: string;
  heard: boolean;
  mic: MicVerdict;
  languageListOpen: boolean;
  practice: Practice;
  practiceBusy: 'open' | 'retry' | null;
}

export function mainButton(f: MainFacts): MainButton {
  const on = (label: string, press: MainPress, disabled = false): MainButton => ({ label, press, disabled });
  switch (f.step) {
    case 'welcome':
      return on('Get started', 'move_on');
    case 'signin':
      if (f.signedIn) return on('Continue', 'move_on');
      if (f.signinWaiting) return on('Waiting for your browser…', null, true);
      return on('Sign in', 'signin');
    case 'git':
      if (f.gitFound) return on('Continue', 'move_on');
      if (f.gitChecked) return on(f.gitInstallLabel, 'git_install');
      return on('Checking…', null, true);
    case 'microphone': {
      const label = micMainLabel(f.mic, f.heard);
      if (f.heard) return on(label, 'move_on');
      switch (f.mic.main) {
        case 'checking':
          return on(label, null, true);
        case 'retry':
          return on(label, 'mic_retry');
        case 'settings':
          return on(label, 'mic_settings');
        case 'without':
          return on(label, 'move_on');
        default:
          return on(label, 'move_on', true);
      }
    }
    case 'language':
      return f.languageListOpen ? on('Done', 'languages_done') : on('Continue', 'languages_save');
    case 'agents':
      return on('Continue', 'move_on');
    case 'practice': {
      const [main] = practiceActions(f.practice);
      if (f.practiceBusy) return on(f.practiceBusy === 'open' ? 'Opening…' : 'Sending…', null, true);
      return on(main!.label, `practice_${main!.action}`);
    }
    case 'done':
      return on('Open a project', 'choose_project');
  }
}
