// Opening the other windows: a window label, or "settings:" and a page name for the hub's settings.

import { invokeCommand, pageAddress } from '../bridge';

/** The browser tab the hub's page opens in, when the pages are shown in a browser. */
export const kHubTab = 'lumo-hub';

export function openAuxWindow(kind: string): Promise<null> {
  return invokeCommand('open_aux_window', { kind });
}

export function openOnboarding(): Promise<null> {
  return invokeCommand('open_onboarding');
}

/**
 * Shows the hub. A desktop window comes forward by itself; in a browser the hub's page opens in
 * its own tab, or that tab comes back (the desktop shell ignores the request).
 */
export function openHub(): Promise<null> {
  const address = pageAddress('hub');
  if (address) window.open(address, kHubTab);
  return openAuxWindow('hub');
}
