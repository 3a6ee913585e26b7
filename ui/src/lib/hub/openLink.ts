// Following a web link from the hub: a web address opens in the browser through the core, and a
// mail address, which the core does not open, is copied with a toast saying so.

import { invokeCommand } from '../bridge';
import { showNotice } from './notices';
import { linkTarget } from './webLinks';

/** Follows the link; true when it went to the browser. */
export async function openLink(url: string): Promise<boolean> {
  const target = linkTarget(url);
  if (!target) return false;
  if (target.kind === 'copy') {
    try {
      await navigator.clipboard.writeText(target.text);
      showNotice('Email address copied', 'info');
    } catch {
      showNotice("Couldn't copy the email address");
    }
    return false;
  }
  try {
    await invokeCommand('open_url', { url: target.url });
    return true;
  } catch (error) {
    console.warn('[hub] open_url', error);
    return false;
  }
}
