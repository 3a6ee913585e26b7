// The shell's dialogs: open (files or a folder), save, message and confirm.

import { invokeCommand, type DialogFilter } from '../bridge';

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export function openDialog(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invokeCommand('plugin:dialog|open', options);
}

export function saveDialog(
  options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {},
): Promise<string | null> {
  return invokeCommand('plugin:dialog|save', options);
}

export async function message(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {},
): Promise<void> {
  await invokeCommand('plugin:dialog|message', { message: text, ...options });
}

/** Asks a yes-or-no question; true when the OK button ("Yes" unless named) was chosen. */
export async function confirm(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; okLabel?: string; cancelLabel?: string } = {},
): Promise<boolean> {
  const answer = await invokeCommand('plugin:dialog|message', {
    message: text,
    title: options.title,
    kind: options.kind,
    okLabel: options.okLabel ?? 'Yes',
    cancelLabel: options.cancelLabel ?? 'No',
  });
  return answer === true;
}
