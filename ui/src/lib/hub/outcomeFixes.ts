// The fixes an outcome entry of a turn offers (an agent too old for the model, a model it can't
// use, a provider that refused the sign-in, an older model than the newest, a login needed): the
// buttons with their titles and what each does, until one of them has been chosen.

import { agentName } from '../display/agents';
import type { Entry } from './transcript';

/** What a button does: a model choice sent to the core, the request sent again, or its own step. */
export type FixAction =
  | { type: 'choice'; choice: string; retry: boolean; model?: string | null; name?: string | null }
  | { type: 'retry' }
  | { type: 'update'; harness: string }
  | { type: 'login'; harness: string; account: string }
  | { type: 'freeAsk' };

export interface FixButton {
  label: string;
  title?: string;
  action: FixAction;
}

const kClaudeAlias = /^(opus|sonnet|haiku|fable)(\[1m\])?$/i;

/** The kinds whose fixes end once one was chosen (a later note answering `model`). */
export const kAnsweredKinds: ReadonlySet<string> = new Set([
  'update_needed',
  'model_unavailable',
  'provider_signin',
  'model_older',
]);

function text(value: unknown): string {
  return typeof value === 'string' ? value.trim() : '';
}

/**
 * The buttons of outcome entry `entry` of a chat whose agent is `chatHarness`; `answered` when a
 * fix was chosen already, `canRetry` when the turn's request can be sent again.
 */
export function fixButtons(entry: Entry, chatHarness: string, answered: boolean, canRetry: boolean): FixButton[] {
  const harness = text(entry.harness) || chatHarness || 'claude';
  const agent = agentName(harness);
  const buttons: FixButton[] = [];
  const retry: FixButton = { label: 'Try again', action: { type: 'retry' } };
  switch (entry.kind) {
    case 'update_needed':
      buttons.push({ label: 'Update', action: { type: 'update', harness: text(entry.harness) || 'claude' } });
      if (!answered && text(entry.model) && !kClaudeAlias.test(text(entry.model)))
        buttons.push({
          label: 'Use Opus for now',
          title: 'The newest Opus your Claude Code has — then your message is sent again',
          action: { type: 'choice', choice: 'opus', retry: true },
        });
      break;
    case 'model_unavailable':
      if (answered) break;
      if (harness === 'claude') {
        buttons.push({
          label: 'Continue with Sonnet',
          title: 'This chat moves to Sonnet, then your message is sent again',
          action: { type: 'choice', choice: 'sonnet', retry: true },
        });
        if (canRetry) buttons.push({ ...retry, title: 'Send your message again on the same model' });
      } else {
        buttons.push(
          {
            label: `Use ${agent}'s default`,
            title: "This chat uses the agent's own default model, then your message is sent again",
            action: { type: 'choice', choice: 'default', retry: true },
          },
          {
            label: 'Pick another model',
            title: 'Choose another model in the message box',
            action: { type: 'choice', choice: 'pick', retry: false },
          },
        );
      }
      break;
    case 'provider_signin': {
      if (answered) break;
      if (entry.free === true || (typeof entry.free === 'string' && entry.free !== ''))
        buttons.push({
          label: `Use ${agent}'s free model`,
          title: `${text(entry.free_name) || 'Its free model'} — ${agent}'s own free model`,
          action: { type: 'freeAsk' },
        });
      buttons.push({
        label: `Fix in ${agent}`,
        title: `${agent}'s login, in Terminal — fix ${text(entry.provider) || 'the provider'}'s key or sign-in there`,
        action: { type: 'choice', choice: 'signin', retry: false },
      });
      if (canRetry) buttons.push({ ...retry, title: 'Send your message again (after fixing the sign-in)' });
      break;
    }
    case 'model_older':
      if (answered) break;
      buttons.push(
        {
          label: 'Update Claude Code',
          title: 'Updates Claude Code in your Terminal',
          action: { type: 'choice', choice: 'update', retry: false },
        },
        {
          label: `Keep ${text(entry.used) || 'this model'}`,
          action: { type: 'choice', choice: 'keep', retry: false },
        },
        {
          label: 'Use Sonnet instead',
          title: 'This chat moves to Sonnet from the next message',
          action: { type: 'choice', choice: 'sonnet', retry: false },
        },
      );
      break;
    case 'login_needed':
      buttons.push({
        label: 'Open login',
        action: { type: 'login', harness, account: text(entry.account) || 'default' },
      });
      break;
  }
  return buttons;
}

/** The question a "Use <agent>'s free model" opens, with its two answers and Cancel. */
export function freeModelQuestion(entry: Entry, chatHarness: string): { text: string; buttons: FixButton[] } {
  const harness = text(entry.harness) || chatHarness || 'claude';
  const agent = agentName(harness);
  const name = text(entry.free_name);
  // The free model's id: the entry's own, where the core wrote it.
  const model = text(entry.free_model) || (typeof entry.free === 'string' ? text(entry.free) : '') || null;
  const choice = (which: string): FixAction => ({
    type: 'choice',
    choice: which,
    retry: true,
    model,
    name: name || null,
  });
  return {
    text: `${name || 'The free model'} is ${agent}'s own free model (${agent}'s terms apply). Use it for:`,
    buttons: [
      { label: 'This chat', title: 'This chat moves to it, then your message is sent again', action: choice('free') },
      {
        label: `All new ${agent} chats`,
        title: `Also new ${agent} chats (Settings → Agents → New chats)`,
        action: choice('free_all'),
      },
    ],
  };
}
