// Web links in agent text: which addresses count as web links, their shortened text, and the
// host their site icon is looked up by.

/** Whether an address is shown as a web link: http, https and mailto only. */
export function isWebAddress(url: string): boolean {
  return /^(https?:\/\/[^\s]+|mailto:[^\s]+)$/i.test(url);
}

/** The mail address of a "mailto:" link alone, decoded; none for any other address. */
export function mailAddress(url: string): string | null {
  if (!/^mailto:/i.test(url)) return null;
  const address = url.slice('mailto:'.length).split('?')[0] ?? '';
  try {
    return decodeURIComponent(address);
  } catch {
    // A malformed escape: the address as written.
    return address;
  }
}

/**
 * What following a link does: the core opens only http and https addresses (their scheme in
 * lower case, as it compares them), and a mail address is copied instead.
 */
export type LinkTarget = { kind: 'open'; url: string } | { kind: 'copy'; text: string } | null;

export function linkTarget(url: string): LinkTarget {
  const mail = mailAddress(url);
  if (mail !== null) return mail ? { kind: 'copy', text: mail } : null;
  const web = /^(https?):\/\//i.exec(url);
  return web ? { kind: 'open', url: web[1]!.toLowerCase() + url.slice(web[1]!.length) } : null;
}

/** The host of a web address for its site icon: lower-cased, without user info or "www.". */
export function linkHost(url: string): string | null {
  const match = /^https?:\/\/(?:[^@/?#]*@)?([^/?#]+)/i.exec(url);
  if (!match) return null;
  return match[1]!.toLowerCase().replace(/^www\./, '');
}

/** Whether a host is this machine or the local network. */
export function isLocalHost(hostWithPort: string): boolean {
  const host = hostWithPort.replace(/^\[|\](:\d+)?$/g, '').replace(/:\d+$/, '');
  return (
    host === 'localhost' ||
    host.endsWith('.localhost') ||
    host.endsWith('.local') ||
    host === '0.0.0.0' ||
    host === '::1' ||
    host.startsWith('127.')
  );
}

const kMaxShown = 48;

/** A long address shortened to at most 48 characters, keeping its first and last path segments. */
export function shortenUrl(url: string): string {
  let text = url
    .replace(/^[a-z][a-z0-9+.-]*:(\/\/)?/i, '')
    .replace(/^www\./i, '')
    .replace(/\/+$/, '');
  if (text.length <= kMaxShown) return text;
  const cut = text.search(/[?#]/);
  const hadQuery = cut >= 0;
  const base = hadQuery ? text.slice(0, cut) : text;
  const segments = base.split('/');
  if (segments.length >= 4) {
    // host, then at least three path segments: keep the first and last and as many middle ones as fit.
    const [host, first, ...rest] = segments;
    const last = rest.pop()!;
    const middle = [...rest];
    while (middle.length > 0) {
      const candidate = [host, first, ...middle, '…', last].join('/');
      if (candidate.length <= kMaxShown) return candidate;
      middle.pop();
    }
    text = [host, first, '…', last].join('/');
  } else text = hadQuery ? `${base}…` : base;
  return text.length <= kMaxShown ? text : `${text.slice(0, 47)}…`;
}
