// Opening the other windows: a window label, or "settings:" and a page name for the hub's settings.

import { invokeCommand } from '../bridge';

export function openAuxWindow(kind: string): Promise<null> {
  return invokeCommand('open_aux_window', { kind });
}

export function openOnboarding(): Promise<null> {
  return invokeCommand('open_onboarding');
}
