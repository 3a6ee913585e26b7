import { describe, expect, it } from 'vitest';
import { bridgeUrl, pageAddressFor, readPageSession, tokenCheckUrl, type PageSession } from './pageSession';

function fakeWindow(stored: Record<string, string> = {}) {
  const storage = new Map(Object.entries(stored));
  const replaced: string[] = [];
  return {
    storage: {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    },
    history: { state: null, replaceState: (_s: unknown, _u: string, url: string) => void replaced.push(url) },
    stored: storage,
    replaced,
  };
}

describe('readPageSession', () => {
  it.each([
    {
      name: 'token and label in the address: both kept, the token leaves the address bar',
      href: 'http://127.0.0.1:5000/?token=abc&label=hub',
      stored: {},
      session: { token: 'abc', label: 'hub' },
      replaced: ['/?label=hub'],
    },
    {
      name: 'the address Lumo prints names no label: it opens the notch bar',
      href: 'http://127.0.0.1:5000/?token=abc',
      stored: {},
      session: { token: 'abc', label: 'main' },
      replaced: ['/'],
    },
    {
      name: 'a reload finds the token in the session storage',
      href: 'http://127.0.0.1:5000/?label=board',
      stored: { 'lumo.token': 'kept', 'lumo.label': 'board' },
      session: { token: 'kept', label: 'board' },
      replaced: [],
    },
    {
      name: 'a new token in the address replaces the stored one',
      href: 'http://127.0.0.1:5000/?label=ask&token=new#x',
      stored: { 'lumo.token': 'old', 'lumo.label': 'ask' },
      session: { token: 'new', label: 'ask' },
      replaced: ['/?label=ask#x'],
    },
  ] as { name: string; href: string; stored: Record<string, string>; session: PageSession; replaced: string[] }[])(
    '$name',
    ({ href, stored, session, replaced }) => {
      const win = fakeWindow(stored);
      expect(readPageSession(href, win.storage, win.history)).toEqual(session);
      expect(win.replaced).toEqual(replaced);
      expect(Object.fromEntries(win.stored)).toEqual({ 'lumo.token': session.token, 'lumo.label': session.label });
    },
  );
});

describe('bridgeUrl', () => {
  it('points at the page origin and encodes token and label', () => {
    expect(bridgeUrl('http://127.0.0.1:5000/?label=hub', { token: 'a+b/c=', label: 'hub' })).toBe(
      'ws://127.0.0.1:5000/bridge?token=a%2Bb%2Fc%3D&label=hub',
    );
    // The same address over plain HTTP, for the token check.
    expect(tokenCheckUrl('http://127.0.0.1:5000/p/key/?label=hub', { token: 'a+b/c=', label: 'hub' })).toBe(
      'http://127.0.0.1:5000/bridge?token=a%2Bb%2Fc%3D&label=hub',
    );
  });
});

describe('pageAddressFor', () => {
  it("opens another window's page that connects with this page's token under its own label", () => {
    const address = pageAddressFor('http://127.0.0.1:5000/?label=hub#chat', { token: 'a+b/c=', label: 'hub' }, 'ask');
    expect(address).toBe('http://127.0.0.1:5000/?token=a%2Bb%2Fc%3D&label=ask');
    const opened = fakeWindow({ 'lumo.token': 'a+b/c=', 'lumo.label': 'hub' });
    expect(readPageSession(address, opened.storage, opened.history)).toEqual({ token: 'a+b/c=', label: 'ask' });
  });
});
