// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../../lib/bridge';
import { fakeCore } from '../../test/FakeSocket';
import WithPageState from '../../test/WithPageState.svelte';
import FeatureForm from './FeatureForm.svelte';
import ReportForm from './ReportForm.svelte';

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  useBridge(null);
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
  flushSync();
};

interface Core {
  signedIn?: boolean;
  include?: { errors: boolean; chat: boolean };
  errors?: { ts: number; source: string; text: string }[];
}

const kChatCopy = '# Fix the build\n\nuse OPENAI_API_KEY=sk-proj-••••\n';

/** Mounts a form over a small core; `calls` lists what it was asked, `closed` what onClose got. */
function show(view: typeof ReportForm | typeof FeatureForm, props: Record<string, unknown>, core: Core = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const closed: unknown[] = [];
  const { client } = fakeCore((cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'report_context') return { app_version: '1.2.3', macos: 'Debian 12', voice: 'mega' };
    if (cmd === 'errlog_recent') return core.errors ?? [];
    if (cmd === 'lumo_account_status') return { signed_in: core.signedIn ?? true, email: 'ada@example.com' };
    if (cmd === 'lumo_config_get') return core.include ? { report_include: core.include } : {};
    if (cmd === 'report_send') return 77;
    // The core makes the chat's Markdown copy, secrets masked.
    if (cmd === 'chat_export_markdown') return kChatCopy;
    return null;
  });
  useBridge(client);
  const target = document.createElement('div');
  document.body.append(target);
  shown = mount(WithPageState, {
    target,
    props: { view, props: { via: 'sidebar', onClose: (id?: number) => closed.push(id), ...props } },
  });
  const sentForm = () => calls.filter(([cmd]) => cmd === 'report_send').map(([, args]) => args.form)[0];
  return { calls, closed, sentForm };
}

const button = (text: string) =>
  [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === text,
  ) as HTMLButtonElement | undefined;
/** "What's sent" as heading → what shows under it; null while folded. */
const sentParts = () => {
  const region = document.querySelector('[aria-label="What\'s sent"]');
  if (!region) return null;
  const parts: Record<string, string> = {};
  for (const heading of region.querySelectorAll('h3'))
    parts[heading.textContent!.trim()] = heading.nextElementSibling!.textContent!.trim();
  return parts;
};
const describeIt = (text: string) => {
  const box = document.querySelector('textarea')!;
  box.value = text;
  box.dispatchEvent(new Event('input'));
  flushSync();
};
const drop = (paths: string[]) => {
  const event = new Event('drop', { bubbles: true, cancelable: true });
  Object.assign(event, { dataTransfer: { getData: () => paths.map((p) => `file://${p}`).join('\r\n'), files: [] } });
  document.querySelector('[role="dialog"]')!.dispatchEvent(event);
};

describe('the problem report', () => {
  it('opened from an error card sends the error until the user removes it', async () => {
    const seed = { title: 'The agent hit an error', text: 'y'.repeat(8100), agent: 'Claude Code', model: 'opus' };
    const { sentForm } = show(ReportForm, { via: 'error', seed });
    await settle();
    const card = document.querySelector('[aria-label="The error"]')!;
    expect(card.textContent).toContain('The agent hit an error · Claude Code · opus');
    button("What's sent")!.click();
    flushSync();
    expect(sentParts()!['The error']).toBe(`…${'y'.repeat(8000)}`);

    button("Don't send the error")!.click();
    flushSync();
    expect(document.querySelector('[aria-label="The error"]')).toBeNull();
    expect(Object.keys(sentParts()!)).not.toContain('The error');
    describeIt('It stopped');
    button('Send report')!.click();
    await settle();
    expect(sentForm()).toMatchObject({ description: 'It stopped', source: 'error', from: 'error', error: null });
  });

  it('unticked recent errors are not sent, and the choice is kept for the next report', async () => {
    const errors = [{ ts: Date.now(), source: 'core', text: 'disk full' }];
    const first = show(ReportForm, {}, { errors });
    await settle();
    expect(document.body.textContent).toContain("Lumo's recent errors (1)");
    const box = document.querySelector<HTMLInputElement>('input[type="checkbox"]')!;
    expect(box.checked).toBe(true);
    box.checked = false;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    describeIt('Slow');
    button('Send report')!.click();
    await settle();
    expect(first.calls).toContainEqual([
      'lumo_config_set',
      { key: 'report_include', value: { errors: false, chat: false } },
    ]);
    expect(first.sentForm()).toMatchObject({ errors: null });
    unmount(shown!);
    shown = null;

    show(ReportForm, {}, { errors, include: { errors: false, chat: false } });
    await settle();
    expect(document.querySelector<HTMLInputElement>('input[type="checkbox"]')!.checked).toBe(false);
  });

  it("sends the chat's conversation as the export's Markdown, masked, when ticked", async () => {
    const chat = { folder: '/p', sid: 's1', title: 'Fix the build' };
    const { sentForm, calls } = show(ReportForm, { chat });
    await settle();
    const box = [...document.querySelectorAll('label')].find((l) =>
      l.textContent!.includes("This chat's conversation — “Fix the build”"),
    )!.querySelector('input')!;
    expect(box.checked).toBe(false);
    box.checked = true;
    box.dispatchEvent(new Event('change', { bubbles: true }));
    describeIt('Wrong answer');
    button('Send report')!.click();
    await settle();
    expect(calls).toContainEqual(['lumo_config_set', { key: 'report_include', value: { errors: true, chat: true } }]);
    const sent = sentForm() as { chat: string };
    expect(sent.chat).toBe(kChatCopy);
  });

  it('keeps ten files and then disables "Add files…"', async () => {
    show(ReportForm, { shot: '/home/u/.lumo/reports/shot.png' });
    await settle();
    expect(document.querySelector('img[alt="Screenshot of Lumo"]')).not.toBeNull();
    drop(Array.from({ length: 11 }, (_, i) => `/work/f${i}.txt`));
    await settle();
    // The screenshot and nine of the eleven dropped files.
    expect(document.querySelectorAll('.chip').length).toBe(9);
    expect(button('Remove f8.txt')).toBeDefined();
    expect(button('Remove f9.txt')).toBeUndefined();
    expect(button('Add files…')!.disabled).toBe(true);
    button('Remove f0.txt')!.click();
    flushSync();
    expect(button('Add files…')!.disabled).toBe(false);
  });

  it('needs an e-mail with a dotted domain while signed out', async () => {
    show(ReportForm, {}, { signedIn: false });
    await settle();
    describeIt('Broken');
    const email = document.querySelector<HTMLInputElement>('input[type="email"]')!;
    for (const [typed, ok] of [
      ['ada@example', false],
      ['ada@example.com', true],
    ] as const) {
      email.value = typed;
      email.dispatchEvent(new Event('input'));
      flushSync();
      expect(button('Send report')!.disabled).toBe(!ok);
    }
  });

  it('Escape closes the large picture first, then cancels the form', async () => {
    const { calls, closed } = show(ReportForm, { shot: '/home/u/.lumo/reports/shot.png' });
    await settle();
    document.querySelector<HTMLButtonElement>('button[title="See the whole picture"]')!.click();
    flushSync();
    expect(document.querySelector('[aria-label="The attached picture"]')).not.toBeNull();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(document.querySelector('[aria-label="The attached picture"]')).toBeNull();
    expect(closed).toEqual([]);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await settle();
    expect(closed).toEqual([undefined]);
    expect(calls).toContainEqual([
      'analytics_track',
      { name: 'ui_action', props: { via: 'sidebar', area: 'report', action: 'cancel' } },
    ]);
  });
});

describe('the feature request', () => {
  it("sends the words and files and shows what's sent", async () => {
    const { sentForm, closed } = show(FeatureForm, { via: 'whatsnew' });
    await settle();
    drop(['/work/sketch.txt']);
    await settle();
    button("What's sent")!.click();
    flushSync();
    expect(sentParts()).toEqual({
      'Your words and files': 'sketch.txt',
      'Always — this computer and Lumo': 'Lumo 1.2.3\nDebian 12\nVoice: mega · signed in\nAgents: none installed',
      Never: "Your chats, your project's files, your accounts' keys.",
    });
    expect(document.body.textContent).toContain("We'll reply to ada@example.com.");
    describeIt('  Dark mode  ');
    button('Send request')!.click();
    await settle();
    expect(sentForm()).toEqual({
      kind: 'request',
      description: 'Dark mode',
      email: null,
      source: 'whatsnew',
      files: ['/work/sketch.txt'],
    });
    expect(closed).toEqual([77]);
  });
});
