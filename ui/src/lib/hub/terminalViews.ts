// The page's terminal emulators: one cached view per terminal (`t:<id>`) and per chat's run output
// (`r:<sid>`), kept across tab and chat switches so their scrollback stays, and the page-wide
// subscriptions that write the core's output into them and tell the core what they wrote.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { invokeCommand, kReconnectedEvent, listen } from '../bridge';
import { base64Bytes, shellEndedLine, type ViewState } from './bottomPanel';
import { TerminalFlow } from './terminalFlow';

export interface TermView {
  term: Terminal;
  fit: FitAddon;
  host: HTMLDivElement;
  state: ViewState;
  /** Keystrokes typed while a new shell starts, in order. */
  queue: string[];
  /** Where the emulator's keystrokes go while the view is shown. */
  onKeys: ((data: string) => void) | null;
  opened: boolean;
  /** Output given to the emulator that it has not written yet. */
  unwritten: number;
}

const views = new Map<string, TermView>();
const outputWatchers = new Set<(id: string) => void>();
const exitWatchers = new Set<(id: string, code: number | null) => void>();

// Output of a terminal whose view is not made yet (its first prompt can come before the panel
// draws it), kept for a few terminals and bounded, and written when the view appears.
const kEarlyLimit = 256 * 1024;
const kEarlyTerminals = 16;
const early = new Map<string, Uint8Array[]>();
let subscribed = false;

// The terminals with a view here: the core sends their output as fast as this page writes it.
const flow = new TerminalFlow((id, bytes) => {
  invokeCommand('term_ack', { id, bytes }).catch(() => {});
});

function keepEarly(key: string, bytes: Uint8Array): void {
  const chunks = early.get(key) ?? [];
  const size = chunks.reduce((sum, c) => sum + c.length, 0);
  if (size + bytes.length > kEarlyLimit) return;
  chunks.push(bytes);
  early.delete(key);
  early.set(key, chunks);
  while (early.size > kEarlyTerminals) early.delete(early.keys().next().value as string);
}

/** Subscribes the page to the terminals' and runs' output, once for the page's whole life. */
export function subscribeTerminalData(): void {
  if (subscribed) return;
  subscribed = true;
  void listen<{ id?: string; data?: string }>('lumo://term-data', ({ payload }) => {
    if (!payload?.id || typeof payload.data !== 'string') return;
    const key = `t:${payload.id}`;
    const bytes = base64Bytes(payload.data);
    const view = views.get(key);
    const id = payload.id;
    if (view && document.visibilityState === 'hidden') {
      // A hidden window's timers are slowed, and xterm.js writes on them: the page takes the
      // output as it comes, so a hub hidden to the tray doesn't hold the terminal's program.
      view.term.write(bytes);
      flow.written(id, bytes.length);
    } else if (view) {
      view.unwritten += bytes.length;
      view.term.write(bytes, () => {
        view.unwritten -= bytes.length;
        flow.written(id, bytes.length);
      });
    } else {
      keepEarly(key, bytes);
      flow.written(id, bytes.length);
    }
    for (const watch of outputWatchers) watch(id);
  });
  void listen<{ id?: string; code?: number | null }>('lumo://term-exit', ({ payload }) => {
    if (!payload?.id) return;
    flow.ended(payload.id);
    endTerminalView(payload.id, typeof payload.code === 'number' ? payload.code : null);
  });
  void listen<unknown>(kReconnectedEvent, () => flow.followAgain());
  void listen<{ sid?: string; data?: string; reset?: boolean }>('lumo://run-data', ({ payload }) => {
    if (!payload?.sid || typeof payload.data !== 'string') return;
    const view = views.get(`r:${payload.sid}`);
    if (!view) return;
    if (payload.reset) view.term.write('\x1bc');
    view.term.write(base64Bytes(payload.data));
  });
}

/**
 * Shows terminal `id`'s shell as ended, with its exit code when it is known: a key pressed in it
 * then starts a new shell.
 */
export function endTerminalView(id: string, code: number | null): void {
  const view = views.get(`t:${id}`);
  if (view) {
    view.state = 'exited';
    view.term.write(shellEndedLine(code));
  }
  for (const watch of exitWatchers) watch(id, code);
}

/** Calls `watch` with the terminal id of every output chunk; answers the function that stops it. */
export function watchTerminalOutput(watch: (id: string) => void): () => void {
  outputWatchers.add(watch);
  return () => outputWatchers.delete(watch);
}

/** Calls `watch` when a terminal's shell ends; answers the function that stops it. */
export function watchTerminalExit(watch: (id: string, code: number | null) => void): () => void {
  exitWatchers.add(watch);
  return () => exitWatchers.delete(watch);
}

function themeColour(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

/** The cached view of `key`, made on first use: a terminal with input, or read-only run output. */
export function termView(key: string, kind: 'terminal' | 'run'): TermView {
  const known = views.get(key);
  if (known) return known;
  const fg = themeColour('--fg', '#ededed');
  const term = new Terminal({
    fontFamily: '"SF Mono", Menlo, "Cascadia Mono", Consolas, ui-monospace, monospace',
    fontSize: 12,
    lineHeight: 1.2,
    scrollback: 5000,
    allowProposedApi: true,
    cursorBlink: kind === 'terminal',
    disableStdin: kind === 'run',
    convertEol: kind === 'run',
    theme: {
      background: themeColour('--panel', '#111111'),
      foreground: fg,
      cursor: fg,
      selectionBackground: '#3a3f4b',
    },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  const host = document.createElement('div');
  host.className = 'term-host';
  const view: TermView = { term, fit, host, state: 'live', queue: [], onKeys: null, opened: false, unwritten: 0 };
  term.onData((data) => view.onKeys?.(data));
  // Ctrl+` belongs to the hub (it folds the panel), not to the shell.
  term.attachCustomKeyEventHandler(
    (event) => !(event.ctrlKey && event.code === 'Backquote' && !event.altKey && !event.metaKey && !event.shiftKey),
  );
  views.set(key, view);
  if (kind === 'terminal' && key.startsWith('t:')) flow.follow(key.slice(2));
  for (const chunk of early.get(key) ?? []) term.write(chunk);
  early.delete(key);
  return view;
}

export function hasTermView(key: string): boolean {
  return views.has(key);
}

/** Ends a view for good: its terminal was closed or replaced. */
export function destroyTermView(key: string): void {
  const view = views.get(key);
  early.delete(key);
  if (!view) return;
  views.delete(key);
  // What the emulator had still to write goes with it: the core waits for it no more.
  if (key.startsWith('t:')) flow.written(key.slice(2), view.unwritten);
  view.onKeys = null;
  view.host.remove();
  view.term.dispose();
}

/** Tells terminal `id`'s shell its emulator's size; best effort, the next resize says it again. */
export function resizeTerminal(id: string, cols: number, rows: number): void {
  invokeCommand('term_resize', { id, cols, rows }).catch(() => {});
}

/** Types keys into terminal `id`'s shell; keys for a shell that ended are dropped with it. */
export function writeTerminal(id: string, data: string): void {
  invokeCommand('term_write', { id, data }).catch(() => {});
}
