// Following a web link from the hub: a web address opens in the browser through the core, and a
// mail address, which the core does not open, is copied with a toast saying so.

import { invokeCommand } from '../bridge';
import { showNotice } from './notices';
import { linkTarget } from './webLinks';

/**
 * Follows the link. A failure to open is logged, and also shown as a toast when `failureNotice`
 * is given (the link menu's "Open link").
 */
export async function openLink(url: string, failureNotice?: string): Promise<void> {
  const target = linkTarget(url);
  if (!target) return;
  if (target.kind === 'copy') {
    try {
      await navigator.clipboard.writeText(target.text);
      showNotice('Email address copied', 'info');
    } catch {
      showNotice("Couldn't copy the email address");
    }
    return;
  }
  try {
    await invokeCommand('open_url', { url: target.url });
  } catch (error) {
    console.warn('[hub] open_url', error);
    if (failureNotice) showNotice(failureNotice);
  }
}
