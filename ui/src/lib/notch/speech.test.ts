import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AgentsWatch, agentsLine } from './agents.svelte';
import { bubbleText, voiceWord } from './pageCard';
import { bubbleBody, bubbleContent, kSilentHint, noticeClickAction, Speech } from './speech.svelte';

const shown = { showYou: true, showLumo: true };

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

describe('notices', () => {
  it('a plain notice hides after 5 s, a sticky one stays; hovering holds a plain one and leaving restarts 5 s', () => {
    const speech = new Speech();
    speech.show('Saved.', false);
    vi.advanceTimersByTime(4000);
    speech.hover(true);
    vi.advanceTimersByTime(10_000);
    expect(speech.notice?.text).toBe('Saved.');
    speech.hover(false);
    vi.advanceTimersByTime(4999);
    expect(speech.notice).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(speech.notice).toBeNull();
    speech.show('Sign in to use voice.', true);
    vi.advanceTimersByTime(60_000);
    expect(speech.notice?.text).toBe('Sign in to use voice.');
  });

  it('a second queued notice 1 s after the first waits until 3 s have passed; a newer one replaces it', () => {
    const speech = new Speech();
    speech.queued({ text: 'one' });
    vi.advanceTimersByTime(1000);
    speech.queued({ text: 'two', glow: true });
    expect(speech.notice?.text).toBe('one');
    expect(speech.glow).toBe(1);
    vi.advanceTimersByTime(500);
    speech.queued({ text: 'three' });
    vi.advanceTimersByTime(1499);
    expect(speech.notice?.text).toBe('one');
    vi.advanceTimersByTime(1);
    expect(speech.notice?.text).toBe('three');
    // A queued notice lasts 15 s; `clear` with its text takes it away.
    vi.advanceTimersByTime(14_000);
    expect(speech.notice?.text).toBe('three');
    speech.queued({ text: 'other', clear: true });
    expect(speech.notice?.text).toBe('three');
    speech.queued({ text: 'three', clear: true });
    expect(speech.notice).toBeNull();
  });

  it.each([
    {
      name: 'a sticky queued notice acts as a click on the label',
      notice: { kind: 'queued' },
      sticky: true,
      facts: {},
      action: { kind: 'label' },
    },
    {
      name: 'an urgent message is marked read',
      notice: { kind: 'urgent', id: 7 },
      sticky: true,
      facts: { stopReason: 'signed_out' },
      action: { kind: 'read', id: 7 },
    },
    {
      name: 'signed out opens the account settings',
      notice: { kind: 'plain' },
      sticky: true,
      facts: { stopReason: 'signed_out' },
      action: { kind: 'settings', page: 'account' },
    },
    {
      name: 'an update required opens the general settings',
      notice: { kind: 'plain' },
      sticky: false,
      facts: { stopReason: 'update_required' },
      action: { kind: 'settings', page: 'general' },
    },
    {
      name: 'the voice down with a folder reconnects',
      notice: { kind: 'plain' },
      sticky: true,
      facts: { voiceDown: true, folder: '/p' },
      action: { kind: 'reconnect' },
    },
    {
      name: 'the voice down without a folder does nothing',
      notice: { kind: 'plain' },
      sticky: true,
      facts: { voiceDown: true },
      action: null,
    },
  ] as const)('$name', ({ notice, sticky, facts, action }) => {
    const all = { stopReason: null, voiceDown: false, folder: null, ...facts };
    expect(noticeClickAction({ text: 'x', sticky, source: notice }, all)).toEqual(action);
  });
});

describe('the words of the exchange', () => {
  it('shows what the user said and what the voice answered, then leaves 5 s after the turn', () => {
    const speech = new Speech();
    speech.line({ kind: 'you', text: 'What changed?', multi: true, chat: 'shop' }, shown, false);
    speech.line({ kind: 'lumo', text: 'Two files.', multi: true, chat: 'other' }, shown, false);
    expect(speech.words).toEqual({ you: 'What changed?', lumo: 'Two files.', chat: 'shop' });
    speech.line({ kind: 'done', text: 'ignored: the voice part is there' }, shown, false);
    expect(speech.words?.lumo).toBe('Two files.');
    vi.advanceTimersByTime(4999);
    expect(speech.words).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(speech.words).toBeNull();
  });

  it('keeps the words while spoken replies are off and while the pointer is over the bubble', () => {
    const speech = new Speech();
    speech.line({ kind: 'you', text: 'hello', multi: false, chat: 'shop' }, { showYou: true, showLumo: false }, true);
    expect(speech.words?.chat).toBeNull();
    speech.line({ kind: 'done', text: 'Hi there' }, { showYou: true, showLumo: false }, true);
    expect(speech.words).toEqual({ you: 'hello', lumo: 'Hi there', chat: null });
    expect(bubbleBody(null, speech.words, true)).toMatchObject({ kind: 'words', hint: kSilentHint, min: 222 });
    vi.advanceTimersByTime(60_000);
    expect(speech.words).not.toBeNull();
    // Spoken replies off: a `talk` line leaves the words; a click clears them.
    speech.line({ kind: 'talk' }, shown, true);
    expect(speech.words).not.toBeNull();
    expect(speech.click()).toBeNull();
    expect(speech.words).toBeNull();

    speech.line({ kind: 'you', text: 'again' }, shown, false);
    speech.line({ kind: 'done', text: 'answer' }, shown, false);
    speech.hover(true);
    vi.advanceTimersByTime(10_000);
    expect(speech.words?.lumo).toBe('answer');
    speech.hover(false);
    vi.advanceTimersByTime(5000);
    expect(speech.words).toBeNull();
  });

  it('hides the user’s line when the setting says so, and a notice replaces the words', () => {
    const speech = new Speech();
    speech.line({ kind: 'you', text: 'secret' }, { showYou: false, showLumo: true }, false);
    expect(speech.words).toBeNull();
    speech.line({ kind: 'lumo', text: 'Done.' }, shown, false);
    speech.show('Voice is back.', false);
    expect(speech.words).toBeNull();
    expect(bubbleContent(null, bubbleBody(speech.notice, speech.words, false))).toEqual({
      turn: null,
      body: { kind: 'notice', notice: 'Voice is back.', min: 222 },
    });
    expect(bubbleContent(null, null)).toBeNull();
    expect(bubbleContent({ state: 'wait' }, null)).toEqual({ turn: { state: 'wait' }, body: null });
  });
});

describe('the agents', () => {
  it('marks a chat working from its turn’s events until the turn ends, and waiting on attention', () => {
    const agents = new AgentsWatch();
    agents.seed([
      { sid: 'a', title: 'A', project: 'p', workspace: 'main', state: 'running', current: true },
      { sid: 'b', title: 'B', project: 'p', workspace: 'main', state: 'needs', current: false },
    ]);
    expect(agents.summary).toEqual({ working: 1, needs: 1 });
    expect(agents.look).toBe('needs');
    agents.attention({ sid: 'b', need: false });
    expect(agents.look).toBe('working');
    agents.sessionEvent({ sid: 'c', event: { kind: 'text' } });
    agents.sessionEvent({ sid: 'd', event: { kind: 'compacted' } });
    expect(agents.summary).toEqual({ working: 2, needs: 0 });
    agents.sessionEvent({ sid: 'a', event: { kind: 'turn_done' } });
    agents.turnFinished({ sid: 'c' });
    expect(agents.look).toBeNull();
    agents.attention({ fold: '/p', sid: 'e', needs: true } as never);
    expect(agentsLine(agents.summary)).toBe('1 chat needs you');
    expect(agentsLine({ working: 2, needs: 3 })).toBe('3 chats need you · 2 agents working');
    expect(agentsLine({ working: 0, needs: 0 })).toBe('No agent is working');
  });
});

describe('the card under the bar', () => {
  it('names the voice’s state and says what the bubble says', () => {
    expect(voiceWord('listening', false, true)).toBe('Listening');
    expect(voiceWord('idle', true, true)).toBe('Muted');
    expect(voiceWord('idle', false, false)).toBe('Voice off');
    expect(
      bubbleText({ turn: null, body: { kind: 'words', you: 'hi', lumo: 'hello', chat: 'shop', hint: null, min: 222 } }),
    ).toBe('shop · hi — hello');
    expect(bubbleText({ turn: { state: 'wait' }, body: null })).toBe('');
  });
});
