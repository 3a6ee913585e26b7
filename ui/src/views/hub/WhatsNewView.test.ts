// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ReleaseNote } from '../../lib/hub/whatsNew';
import WhatsNewView from './WhatsNewView.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

function show(notes: ReleaseNote[]) {
  const onDone = vi.fn();
  const onRequest = vi.fn();
  shown = mount(WhatsNewView, { target: document.body, props: { notes, current: '0.4.178', onDone, onRequest } });
  flushSync();
  return { onDone, onRequest };
}

describe('WhatsNewView', () => {
  it('heads each note with its version only when there are several', () => {
    show([
      { version: '0.4.178', body: '**Bold** change' },
      { version: '0.4.177', body: 'Older change' },
    ]);
    expect(document.querySelector('h1')?.textContent).toBe("What's new in Lumo 0.4.178");
    expect([...document.querySelectorAll('h2')].map((h) => h.textContent)).toEqual(['0.4.178', '0.4.177']);
    expect(document.querySelector('.md strong')?.textContent).toBe('Bold');
    unmount(shown!);
    document.body.innerHTML = '';
    show([{ version: '0.4.178', body: 'Only one' }]);
    expect(document.querySelectorAll('h2')).toHaveLength(0);
  });

  it('says when there are no notes, and its buttons call back', () => {
    const { onDone, onRequest } = show([]);
    expect(document.body.textContent).toContain('No notes for this version.');
    const buttons = [...document.querySelectorAll('button')];
    buttons.find((b) => b.textContent === 'Got it')?.click();
    buttons.find((b) => b.textContent?.includes('Request a feature'))?.click();
    expect(onDone).toHaveBeenCalledOnce();
    expect(onRequest).toHaveBeenCalledOnce();
    expect(document.body.textContent).toContain('Missing something?');
  });
});
