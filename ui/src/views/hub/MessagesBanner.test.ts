// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../../lib/bridge';
import { fakeCore } from '../../test/FakeSocket';
import MessagesBanner from './MessagesBanner.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
  vi.restoreAllMocks();
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

/** A backend holding unread messages; `lumo_message_read` marks one read, `failing` fails every load. */
function backend() {
  const state = {
    unread: [
      { id: 1, title: 'Update', body: 'A new version is out.' },
      { id: 2, title: 'Outage', body: 'Voice is down.', urgent: true },
    ],
    failing: false,
    calls: [] as [string, Record<string, unknown>][],
  };
  const { client } = fakeCore((cmd, args) => {
    state.calls.push([cmd, args]);
    if (cmd === 'lumo_messages') {
      if (state.failing) throw new Error('Lumo is offline');
      return { messages: state.unread };
    }
    if (cmd === 'lumo_message_read') state.unread = state.unread.filter((m) => m.id !== args.id);
    return null;
  });
  useBridge(client);
  shown = mount(MessagesBanner, { target: document.body });
  return state;
}

const titles = () => [...document.querySelectorAll('.message strong')].map((s) => s.textContent);
const focus = () => window.dispatchEvent(new Event('focus'));

describe('messages banner', () => {
  it('dismisses at once and the message stays gone after a focus reload', async () => {
    const state = backend();
    await settle();
    expect(titles()).toEqual(['Update', 'Outage']);
    expect(document.querySelector('.message.urgent strong')?.textContent).toBe('Outage');
    (document.querySelector('button[aria-label="Dismiss"]') as HTMLElement).click();
    flushSync();
    expect(titles()).toEqual(['Outage']);
    await settle();
    expect(state.calls).toContainEqual(['lumo_message_read', { id: 1 }]);
    focus();
    await settle();
    expect(titles()).toEqual(['Outage']);
    expect(state.calls.filter(([cmd]) => cmd === 'lumo_messages')).toHaveLength(2);
  });

  it('keeps the shown list when a load fails, and shows new messages on focus', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const state = backend();
    await settle();
    state.failing = true;
    focus();
    await settle();
    expect(titles()).toEqual(['Update', 'Outage']);
    state.failing = false;
    state.unread = [...state.unread, { id: 3, title: 'Tip', body: 'Try the board.' }];
    focus();
    await settle();
    expect(titles()).toEqual(['Update', 'Outage', 'Tip']);
  });

  it("shows what the backend's odd answers hold that makes a message, each id once, and goes on loading", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const state = backend();
    await settle();
    // Two of one id: the banner is keyed by the id.
    (state as { unread: unknown }).unread = [
      { id: 4, title: 'Twice', body: 'first' },
      { id: 4, title: 'Twice', body: 'again' },
    ];
    focus();
    await settle();
    expect(titles()).toEqual(['Twice']);
    const odd: unknown[] = [
      { id: 4, title: 'Twice', body: 'first' },
      { id: 4, title: 'Twice', body: 'again' },
      { title: 'No id' },
      { title: 'No id either' },
      null,
      'a line',
      { id: '5', title: 'Id as text' },
      { id: 6, title: { text: 'not a text' }, body: 7, urgent: 'yes' },
    ];
    const answers: unknown[] = [{ messages: odd }, { messages: 'none' }, { messages: { id: 9 } }];
    for (const answer of answers) {
      (state as { unread: unknown }).unread = (answer as { messages: unknown }).messages;
      focus();
      await settle();
    }
    (state as { unread: unknown }).unread = odd;
    focus();
    await settle();
    expect(titles()).toEqual(['Twice', '']);
    expect(document.querySelector('.message:not(.urgent) p')?.textContent?.trim()).toBe('Twice first');
    state.unread = [{ id: 1, title: 'Update', body: 'A new version is out.' }];
    focus();
    await settle();
    expect(titles()).toEqual(['Update']);
  });
});
