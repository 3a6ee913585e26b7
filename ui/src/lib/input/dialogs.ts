// The shell's dialogs: open (files or a folder), save, message and confirm. Where the shell can
// show none (no desktop window) and a view hosts the page's own, a folder is asked for as a typed
// path and a message or question is shown in the page.

import { invokeCommand, type DialogFilter } from '../bridge';
import { pageDialogs } from './pageDialogs.svelte';

function refusalText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export async function openDialog(options: OpenOptions = {}): Promise<string | string[] | null> {
  try {
    return await invokeCommand('plugin:dialog|open', options);
  } catch (error) {
    // Files keep their caller's own way (the page's file input); a folder can be typed.
    if (!options.directory || !pageDialogs.hosted) throw error;
    const path = await pageDialogs.askPath({
      kind: 'path',
      title: options.title ?? 'Choose a folder',
      why: refusalText(error),
    });
    return path !== null && options.multiple ? [path] : path;
  }
}

/**
 * Asks where to save a file. Where the shell shows no dialog the path is typed into the page's
 * own, and handed to the shell as the dialog's answer: the core lets a window write only to the
 * file its save dialog answered with.
 */
export async function saveDialog(
  options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {},
): Promise<string | null> {
  try {
    return await invokeCommand('plugin:dialog|save', options);
  } catch (error) {
    if (!pageDialogs.hosted) throw error;
    const typed = await pageDialogs.askSavePath({
      kind: 'save',
      title: options.title ?? 'Save as',
      why: refusalText(error),
      start: options.defaultPath ?? '',
    });
    if (typed === null) return null;
    return await invokeCommand('plugin:dialog|save', { ...options, typedPath: typed });
  }
}

export async function message(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error' } = {},
): Promise<void> {
  try {
    await invokeCommand('plugin:dialog|message', { message: text, ...options });
  } catch (error) {
    if (!pageDialogs.hosted) throw error;
    await pageDialogs.askConfirm({
      kind: 'confirm',
      title: options.title ?? '',
      text,
      look: options.kind ?? 'info',
      okLabel: 'OK',
      cancelLabel: null,
    });
  }
}

/** Asks a yes-or-no question; true when the OK button ("Yes" unless named) was chosen. */
export async function confirm(
  text: string,
  options: { title?: string; kind?: 'info' | 'warning' | 'error'; okLabel?: string; cancelLabel?: string } = {},
): Promise<boolean> {
  const okLabel = options.okLabel ?? 'Yes';
  const cancelLabel = options.cancelLabel ?? 'No';
  try {
    const answer = await invokeCommand('plugin:dialog|message', {
      message: text,
      title: options.title,
      kind: options.kind,
      okLabel,
      cancelLabel,
    });
    return answer === true;
  } catch (error) {
    if (!pageDialogs.hosted) throw error;
    return pageDialogs.askConfirm({
      kind: 'confirm',
      title: options.title ?? '',
      text,
      look: options.kind ?? 'info',
      okLabel,
      cancelLabel,
    });
  }
}
