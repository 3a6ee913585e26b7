// Site icons before web links: a monitor for this machine, the site's learned icon when the core
// has one, else a globe. One service per window fills every icon element as it appears.

import { invokeCommand, listen } from '../bridge';
import { iconPath } from '../display/icons';
import { isLocalHost, linkHost } from './webLinks';

function glyph(name: string): string {
  return `<svg class="icon" width="12" height="12" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" aria-hidden="true"><path d="${iconPath(name).d}"/></svg>`;
}

/** What an icon element shows for a host: 'local', a learned icon's data URL, or 'globe'. */
export function siteIconFor(host: string, learned: ReadonlyMap<string, string>): string {
  if (isLocalHost(host)) return 'local';
  const icon = learned.get(host);
  return icon && icon.startsWith('data:image/') ? icon : 'globe';
}

export class SiteIcons {
  #learned = new Map<string, string>();
  #observer: MutationObserver | null = null;
  #off: (() => void) | null = null;
  #root: HTMLElement | null = null;

  start(root: HTMLElement): void {
    this.#root = root;
    invokeCommand('favicon_all').then(
      (all) => {
        for (const [host, data] of Object.entries(all ?? {})) this.#learned.set(host, data);
        this.fill();
      },
      () => this.fill(),
    );
    listen<{ host?: string; data?: string }>('lumo://favicon', (event) => {
      const { host, data } = event.payload ?? {};
      if (!host || !data) return;
      this.#learned.set(host, data);
      this.fill(host);
    }).then(
      (off) => (this.#off = off),
      () => {},
    );
    this.#observer = new MutationObserver(() => this.fill());
    this.#observer.observe(root, { childList: true, subtree: true });
    this.fill();
  }

  /** Fills the icons of one host, or every icon not filled yet. */
  fill(host?: string): void {
    if (!this.#root) return;
    const selector = host ? `.site-icon[data-host="${CSS.escape(host)}"]` : '.site-icon:not([data-filled])';
    for (const el of this.#root.querySelectorAll<HTMLElement>(selector)) {
      const shown = siteIconFor(el.dataset.host ?? '', this.#learned);
      el.dataset.filled = shown.startsWith('data:') ? 'learned' : shown;
      if (shown.startsWith('data:')) {
        const img = document.createElement('img');
        img.src = shown;
        img.width = 12;
        img.height = 12;
        img.alt = '';
        el.replaceChildren(img);
      } else el.innerHTML = glyph(shown === 'local' ? 'monitor' : 'globe');
    }
  }

  /** Whether the core should learn a host's icon when its link is opened. */
  wantsToLearn(host: string): boolean {
    return !isLocalHost(host) && !this.#learned.has(host);
  }

  /** A web link was opened: the core learns its site's icon unless it is known or local. */
  learnFrom(url: string): void {
    const host = linkHost(url);
    if (host && this.wantsToLearn(host)) invokeCommand('favicon_learn', { url }).catch(() => {});
  }

  stop(): void {
    this.#observer?.disconnect();
    this.#off?.();
  }
}
