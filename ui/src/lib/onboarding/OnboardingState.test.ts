import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { kPracticeDoneMs, OnboardingState } from './OnboardingState.svelte';

type Handler = (cmd: string, args: Record<string, unknown>) => unknown;

// A core that answers from `answers` (a function per command, or a value), recording every call
// and every event the window emits.
function core(answers: Record<string, unknown>) {
  const calls: [string, Record<string, unknown>][] = [];
  const handle: Handler = (cmd, args) => {
    calls.push([cmd, args]);
    const answer = answers[cmd];
    return typeof answer === 'function' ? (answer as Handler)(cmd, args) : (answer ?? null);
  };
  const { client, socket } = fakeCore(handle);
  const emitted: [string, unknown][] = [];
  const onSend = socket.onSend!;
  socket.onSend = (frame) => {
    const f = frame as { type: string; event?: string; payload?: unknown };
    if (f.type === 'emit') emitted.push([f.event!, f.payload]);
    onSend(frame);
  };
  useBridge(client);
  const event = (name: string, payload: unknown) => socket.receive({ type: 'event', event: name, payload });
  return { calls, emitted, event, named: (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a) };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

afterEach(() => {
  vi.useRealTimers();
  useBridge(null);
});

const ready = { id: 'claude', name: 'Claude Code', installed: true, auth: { kind: 'api_key' } };
const missing = { id: 'codex', name: 'Codex', installed: false, install_hint: 'npm i -g @openai/codex' };

describe('the onboarding window', () => {
  it('starts at the stored step, or the first for one that names none, with the web view language', async () => {
    for (const [stored, step] of [
      ['practice', 'practice'],
      ['somewhere', 'welcome'],
    ]) {
      core({
        lumo_config_get: { onboarding_step: stored, voice_languages: [' '] },
        practice_check: { practice: false },
      });
      const state = new OnboardingState({ gitName: 'Git', browserLanguage: 'de-AT' });
      await state.start();
      expect(state.step).toBe(step);
      expect(state.languages).toEqual(['de']);
      state.dispose();
    }
  });

  it('leaves the practice out when no agent is ready, both ways', async () => {
    const c = core({ lumo_config_get: { onboarding_step: 'agents' }, harness_status: [missing] });
    const state = new OnboardingState({ gitName: 'Git' });
    await state.start();
    await flush();
    expect(state.agents?.map((t) => t.label)).toEqual(['Not installed']);
    state.moveOn();
    expect(state.step).toBe('done');
    state.back();
    expect(state.step).toBe('agents');
    await flush();
    expect(c.named('lumo_config_set')).toEqual([
      { key: 'onboarding_step', value: 'done' },
      { key: 'onboarding_step', value: 'agents' },
    ]);
    const steps = c.named('analytics_track').map((a) => a['props']);
    expect(steps).toContainEqual(expect.objectContaining({ step: 'agents', action: 'next' }));
    expect(steps).toContainEqual(expect.objectContaining({ step: 'done', action: 'back' }));
    // The first run tells the notch which agents are ready.
    expect(c.emitted).toContainEqual([
      'lumo://onboarding-say',
      { text: 'No agent ready yet.', glow: false, sticky: false },
    ]);
    state.dispose();
  });

  it('sends no notch lines on a repeat visit', async () => {
    const c = core({ lumo_config_get: { onboarded: true }, harness_status: [ready] });
    const state = new OnboardingState({ gitName: 'Git' });
    await state.start();
    state.moveOn();
    expect(state.step).toBe('signin');
    await flush();
    expect(c.emitted.filter(([name]) => name === 'lumo://onboarding-say')).toEqual([]);
    state.dispose();
  });

  it('moves on by itself 2.5 s after a practice turn changed the page', async () => {
    vi.useFakeTimers();
    const check = { practice: true, folder: '/p', sid: 's1', harness: 'claude', ran: true, running: false };
    let changed = false;
    const c = core({
      lumo_config_get: { onboarding_step: 'practice' },
      practice_check: (_cmd: string, args: Record<string, unknown>) =>
        args['sid'] === 'other' ? { practice: false } : { ...check, changed, fixed: changed },
      practice_open: { folder: '/p', sid: 's1' },
    });
    const state = new OnboardingState({ gitName: 'Git' });
    await state.start();
    await flush();
    // The chat had not answered when the window was last open: the practice waits.
    expect(state.practice.phase).toBe('replied');
    await state.openPractice(null);
    expect(state.practiceError).toBe('');
    expect(state.practice.phase).toBe('waiting');
    expect(c.named('practice_open')).toEqual([{ harness: null, text: null, via: 'window' }]);

    // Another chat's turn is no practice turn.
    c.event('lumo://turn-finished', { sid: 'other' });
    await flush();
    expect(state.practice.phase).toBe('waiting');
    changed = true;
    c.event('lumo://turn-finished', { sid: 's1' });
    await flush();
    expect(state.practice).toMatchObject({ phase: 'done', fixed: true });
    expect(c.named('lumo_config_set')).toContainEqual({ key: 'practice_card', value: null });
    expect(c.named('open_onboarding')).toHaveLength(1);
    expect(c.emitted).toContainEqual(['lumo://practice-card', { folder: null }]);
    const say = 'Say: “Fix the button text — it should say Order now.”';
    expect(c.emitted).toContainEqual(['lumo://onboarding-say', { text: say, clear: true }]);
    await vi.advanceTimersByTimeAsync(kPracticeDoneMs - 100);
    expect(state.step).toBe('practice');
    await vi.advanceTimersByTimeAsync(200);
    expect(state.step).toBe('done');
    state.dispose();
  });

  it('follows the practice chat: a question, an answer, and the hub card finishing it', async () => {
    const c = core({
      lumo_config_get: { onboarding_step: 'practice' },
      practice_check: { practice: true, folder: '/p', sid: 's1', harness: 'codex', ran: false, running: true },
    });
    const state = new OnboardingState({ gitName: 'Git' });
    await state.start();
    await flush();
    expect(state.practice.phase).toBe('waiting');
    c.event('lumo://attention', { folder: '/p', needs: true });
    await flush();
    expect(state.practice.phase).toBe('asking');
    c.event('lumo://attention', { folder: '/p', needs: false });
    await flush();
    expect(state.practice.phase).toBe('waiting');
    c.event('lumo://practice-action', { action: 'continue_anyway' });
    await flush();
    expect(state.step).toBe('done');
    state.dispose();
  });

  it.each([
    ['finish_from_card', 'done'],
    ['continue_anyway', 'done'],
    ['back_to_setup', 'practice'],
  ])("the hub card's %s leaves the step at %s", async (action, step) => {
    const c = core({
      lumo_config_get: { onboarding_step: 'practice' },
      practice_check: { practice: true, folder: '/p', sid: 's1', harness: 'codex', ran: false, running: true },
    });
    const state = new OnboardingState({ gitName: 'Git' });
    await state.start();
    await flush();
    c.event('lumo://practice-action', { action });
    await flush();
    expect(state.step).toBe(step);
    state.dispose();
  });
});
