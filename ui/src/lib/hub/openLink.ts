// Following a web link from the hub: a web address opens in the browser through the core, and a
// mail address, which the core does not open, is copied with a toast saying so.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { showNotice } from './notices';
import { linkTarget } from './webLinks';

/** Follows the link. A link that doesn't open shows why as a toast. */
export async function openLink(url: string): Promise<void> {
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
    showNotice(`Couldn't open the link: ${errorText(error)}`);
  }
}
