// The page's own stand-ins for the system's dialogs, for when the shell has no window to own one
// (a browser on `lumo --headless`): a view that can show them hosts them, and the dialog helpers
// ask here when the shell refuses. A typed folder is checked by the core before it answers.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';

export type PageAsk =
  | { kind: 'path'; title: string; why: string; resolve: (path: string | null) => void }
  | { kind: 'save'; title: string; why: string; start: string; resolve: (path: string | null) => void }
  | {
      kind: 'confirm';
      title: string;
      text: string;
      look: 'info' | 'warning' | 'error';
      okLabel: string;
      /** Without one there is only the OK button. */
      cancelLabel: string | null;
      resolve: (ok: boolean) => void;
    };

/** Distributes `Omit` over the kinds of a union. */
type Request<T> = T extends unknown ? Omit<T, 'resolve'> : never;

class PageDialogs {
  /** The questions waiting, the first one on screen. */
  queue = $state.raw<PageAsk[]>([]);
  #hosts = 0;

  get current(): PageAsk | null {
    return this.queue[0] ?? null;
  }

  /** Whether a view shows the questions; otherwise the helpers pass the shell's refusal on. */
  get hosted(): boolean {
    return this.#hosts > 0;
  }

  /** Called by the view that shows them; the function it gives back ends that. */
  host(): () => void {
    this.#hosts++;
    return () => {
      this.#hosts--;
      // Nothing shows them any more: each still waiting is answered as cancelled.
      if (this.#hosts) return;
      const waiting = this.queue;
      this.queue = [];
      for (const ask of waiting) this.#cancel(ask);
    };
  }

  askPath(request: Request<Extract<PageAsk, { kind: 'path' }>>): Promise<string | null> {
    return new Promise((resolve) => this.#add({ ...request, resolve }));
  }

  askSavePath(request: Request<Extract<PageAsk, { kind: 'save' }>>): Promise<string | null> {
    return new Promise((resolve) => this.#add({ ...request, resolve }));
  }

  askConfirm(request: Request<Extract<PageAsk, { kind: 'confirm' }>>): Promise<boolean> {
    return new Promise((resolve) => this.#add({ ...request, resolve }));
  }

  /** Ends the question on screen with `answer` (a path or null; true or false). */
  answer(answer: string | boolean | null): void {
    const [ask, ...rest] = this.queue;
    if (!ask) return;
    this.queue = rest;
    if (ask.kind === 'path' || ask.kind === 'save') ask.resolve(typeof answer === 'string' ? answer : null);
    else ask.resolve(answer === true);
  }

  /**
   * Answers the question on screen with the typed folder `path` once the core finds it there, and
   * with none when it is missing or the check fails. The text to show the user then, or null.
   */
  async answerFolder(path: string): Promise<string | null> {
    let problem: string | null = null;
    try {
      const [missing] = await invokeCommand('paths_missing', { paths: [path] });
      if (missing !== undefined) problem = `There is no folder at ${path}`;
    } catch (error) {
      problem = errorText(error);
    }
    this.answer(problem === null ? path : null);
    return problem;
  }

  #add(ask: PageAsk): void {
    this.queue = [...this.queue, ask];
  }

  #cancel(ask: PageAsk): void {
    if (ask.kind === 'path' || ask.kind === 'save') ask.resolve(null);
    else ask.resolve(false);
  }
}

export const pageDialogs = new PageDialogs();

/**
 * A folder path as typed: trimmed, with surrounding quotes (as a copied path often has) removed.
 * Only a full path is taken: a relative one would be read against the program's own folder.
 */
/** A typed file path to save to: trimmed, outer quotes removed, and it must be a full path. */
export function typedFile(text: string): { path: string } | { error: string } {
  let path = text.trim();
  if (path.length >= 2 && (path[0] === '"' || path[0] === "'") && path.at(-1) === path[0])
    path = path.slice(1, -1).trim();
  if (!path) return { error: 'Type the path of the file.' };
  if (!/^(\/|[A-Za-z]:[\\/]|\\\\)/.test(path)) return { error: `Type the file's full path, not "${path}".` };
  return { path };
}

export function typedFolder(text: string): { path: string } | { error: string } {
  let path = text.trim();
  if (path.length >= 2 && (path[0] === '"' || path[0] === "'") && path.at(-1) === path[0])
    path = path.slice(1, -1).trim();
  if (!path) return { error: 'Type the path of a folder.' };
  if (!/^(\/|[A-Za-z]:[\\/]|\\\\)/.test(path)) return { error: `Type the folder's full path, not "${path}".` };
  return { path };
}
