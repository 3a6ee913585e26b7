// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VoiceLogRow, VoiceLogWindow } from '../../lib/hub/voiceLog';
import VoiceLogView from './VoiceLogView.svelte';

const ts = new Date(2025, 0, 31, 9, 5).getTime();
const rows: VoiceLogRow[] = [
  { k: 'd:00000', ts, role: 'session', text: 'New voice session' },
  { k: 'd:00001', ts, role: 'user', text: 'fix the build' },
  {
    k: 'd:00002',
    ts,
    role: 'request',
    text: 'Fix the build',
    target: 'proj › main › Build',
    link: { folder: '/p', sid: 's1', at: 4 },
  },
  { k: 'd:00003', ts, role: 'request', text: 'old request' },
  { k: 'd:00004', ts, role: 'lumo', text: 'On it.' },
];

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

function show(window: VoiceLogWindow, onOpen = vi.fn(async () => true)) {
  const target = document.createElement('div');
  document.body.append(target);
  shown = mount(VoiceLogView, {
    target,
    props: {
      window,
      paging: null,
      focus: null,
      onOlder: async () => {},
      onNewer: async () => {},
      onLatest: async () => {},
      onJump: async () => {},
      onDays: async () => [],
      onSearch: () => {},
      onOpen,
    },
  });
  flushSync();
  return { target, onOpen };
}

describe('the voice log view', () => {
  it('says how to fill an empty log', () => {
    const { target } = show({ rows: [], hasBefore: false, hasAfter: false });
    expect(target.textContent).toContain(
      'Nothing yet — talk to Lumo with One voice for all chats on, and the conversation shows up here.',
    );
    expect(target.querySelector('[aria-label="Search the Voice log"]')?.getAttribute('title')).toBe(
      'Search the Voice log (Ctrl+K)',
    );
  });

  it('draws sessions, requests and bubbles, and a request whose chat is gone says so after a click', async () => {
    const onOpen = vi.fn(async () => false);
    const { target } = show({ rows, hasBefore: false, hasAfter: false }, onOpen);
    expect(target.querySelector('[data-k="d:00000"]')?.textContent).toContain('New voice session · 09:05');
    expect(target.querySelectorAll('h2').length).toBe(1);
    const [open, old] = [...target.querySelectorAll<HTMLButtonElement>('.vl-open')];
    expect(open?.textContent).toContain('Sent to proj › main › Build');
    expect(open?.title).toBe('Open this chat at this request');
    expect(old?.textContent).toContain('Sent to a chat');
    expect(old?.disabled).toBe(true);
    expect(old?.title).toBe('Sent before requests could be opened from here');
    open?.click();
    await vi.waitFor(() => expect(open?.textContent).toContain('chat no longer exists'));
    expect(onOpen).toHaveBeenCalledWith({ folder: '/p', sid: 's1', at: 4 });
    expect(open?.disabled).toBe(true);
    expect(open?.title).toBe('That chat no longer exists');
    expect(target.querySelector('[data-k="d:00001"] .vl-bubble.user')?.textContent).toContain('fix the build');
  });

  it('shows "Latest" while newer entries exist outside the window', () => {
    const { target } = show({ rows, hasBefore: false, hasAfter: true });
    expect(target.querySelector('.vl-latest')?.getAttribute('title')).toBe('Back to the latest');
  });
});
