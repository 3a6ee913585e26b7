// What every window's page does before its view runs: connect to the core, settle the product
// name and the system's words, report page errors, and install the key guard, talk-key
// forwarding, the floating windows' pointer forwarding and the Malayalam font rule.

import { connectBridge, invokeCommand, invokeRaw, listen, listenWindow, readPageSession } from '../bridge';
import { installKeyGuard } from '../input/keyGuard';
import { defaultEventTime, forwardTalkKey } from '../input/TalkKeyForwarder';
import { forwardFloatPointer, type FloatInput } from '../input/floatPointer';
import { addMalayalamFontRule } from '../input/malayalamFont';
import { trackEvent } from './analytics';
import { reportPageErrors } from './errors';
import { PageState } from './PageState.svelte';
import { platformWords, systemKindOf } from './platformWords';
import { resolveProductName } from './productName';

declare global {
  interface Window {
    __LUMO_PRODUCT__?: unknown;
    __LUMO_SYSTEM__?: unknown;
    __LUMO_BROWSER__?: unknown;
  }
}

/** The windows that float over the desktop and get their pointer input from the core. */
const kFloatingLabels = new Set(['board', 'progress']);

function logFailure(what: string) {
  return (error: unknown) => console.warn(`[lumo] ${what}:`, error);
}

export async function setUpPage(win: Window = window): Promise<PageState> {
  // 1. The window's label (and the token for the connection) from the address.
  const session = readPageSession(win.location.href, win.sessionStorage, win.history);
  connectBridge(session, win.location.href);

  // 2. The product name, and the words of the system the core runs on.
  const product = await resolveProductName(win.__LUMO_PRODUCT__, () => invokeRaw('plugin:app|name'));
  win.document.title = product;
  const page = new PageState(
    session.label,
    product,
    platformWords(systemKindOf(win.__LUMO_SYSTEM__)),
    win.__LUMO_BROWSER__ === true,
  );

  // 3. Page errors.
  reportPageErrors(win, session.label, (props) => trackEvent('ui_error', props));

  // 4. The browser-key guard; Ctrl+Q asks to quit.
  installKeyGuard(win, () => {
    invokeCommand('quit_request').catch(logFailure('quit_request'));
  });

  // 5. Talk-key forwarding.
  forwardTalkKey(win, {
    readKey: async () => (await invokeCommand('talk_key_get'))?.key ?? null,
    report: (report) => void invokeCommand('talk_key_window', report).catch(() => {}),
    blur: () => void invokeCommand('talk_key_window_blur').catch(() => {}),
    onKeyChanged: (handler) => listen('lumo://fn-key-changed', handler),
    eventTime: defaultEventTime,
  });

  // 6. Pointer forwarding in the floating windows.
  if (kFloatingLabels.has(session.label)) {
    const floating = forwardFloatPointer(win.document, {
      hitTest: (x, y) => win.document.elementFromPoint(x, y),
      startMove: (id) => invokeCommand('float_move_start', { id }),
      startResize: (args) => invokeCommand('float_size_start', args),
      now: () => win.performance.now(),
    });
    void listenWindow<FloatInput>('float://input', (event) => floating.handle(event.payload));
  }

  // 7. The font rule for Malayalam text.
  addMalayalamFontRule(win.document);

  return page;
}
