// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { AgentsState, kLoginWaitMs } from './AgentsState.svelte';

afterEach(() => useBridge(null));

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

const codex = { id: 'codex', name: 'Codex', installed: true, auth: { kind: 'subscription' } };

function setUp(reply: (cmd: string, args: Record<string, unknown>) => unknown = () => undefined) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let accounts: unknown[] = [{ name: 'default', kind: null }];
  const { client, socket } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    const answer = reply(cmd, args);
    if (answer !== undefined) {
      if (answer instanceof Error) throw answer;
      return answer;
    }
    if (cmd === 'harness_status' || cmd === 'agents_quick_check') return [codex];
    if (cmd === 'accounts_list') return accounts;
    if (cmd === 'account_add') {
      accounts = [...accounts, { name: args.name, home: '/h/' + String(args.name) }];
      return args.name;
    }
    if (cmd === 'agent_defaults') return { default_agent: 'codex', agents: {} };
    if (cmd === 'agent_updates_status') return { on: true, results: {} };
    if (cmd === 'connection_add') return { name: args.name };
    return cmd.endsWith('_list') || cmd.endsWith('providers') || cmd === 'api_costs' ? [] : null;
  });
  useBridge(client);
  let now = 1_000;
  const state = new AgentsState([], {}, () => now);
  const agents = (id: string) =>
    socket.receive({ type: 'event', event: 'lumo://agents', payload: { id, status: codex } });
  return { state, calls, agents, advance: (ms: number) => (now += ms) };
}

describe('the Agents page state', () => {
  it('marks a new login waiting until the core says it finished, or five minutes pass', async () => {
    let signedIn = false;
    const { state, calls, agents, advance } = setUp((cmd) => (cmd === 'account_status' ? signedIn : undefined));
    await state.start('codex');
    await settle();
    state.openAccountForm();
    expect(state.form).toMatchObject({ kind: 'account', name: 'work' });
    await state.submitForm();
    await settle();
    expect(state.isWaiting('work')).toBe(true);

    agents('codex');
    await settle();
    expect(calls.filter((c) => c.cmd === 'account_status').map((c) => c.args)).toEqual([
      { harness: 'codex', name: 'work' },
    ]);
    expect(state.isWaiting('work')).toBe(true);
    // An event for another agent asks nothing.
    agents('claude');
    await settle();
    expect(calls.filter((c) => c.cmd === 'account_status')).toHaveLength(1);

    signedIn = true;
    agents('codex');
    await settle();
    expect(state.isWaiting('work')).toBe(false);

    // The next login is numbered, and its wait runs out.
    state.openAccountForm();
    expect(state.form).toMatchObject({ name: 'account-2' });
    await state.submitForm();
    await settle();
    advance(kLoginWaitMs);
    expect(state.isWaiting('account-2')).toBe(false);
  });

  it('tests a new connection and shows what failed, cut to 120 characters', async () => {
    const long = 'x'.repeat(200);
    const { state, calls } = setUp((cmd) => (cmd === 'connection_test' ? new Error('Error: ' + long) : undefined));
    await state.start('codex');
    state.openConnectionForm('ollama');
    expect(state.form).toMatchObject({ kind: 'connection', name: 'ollama', baseUrl: 'http://localhost:11434' });
    if (state.form?.kind === 'connection') state.form.models = 'llama3, qwen\nmistral';
    await state.submitForm();
    await settle();
    expect(calls.find((c) => c.cmd === 'connection_add')?.args).toEqual({
      harness: 'codex',
      name: 'ollama',
      provider: 'ollama',
      credential: null,
      baseUrl: 'http://localhost:11434',
      region: null,
      project: null,
      models: ['llama3', 'qwen', 'mistral'],
    });
    expect(state.form).toBeNull();
    expect(state.testState('ollama')).toEqual({ state: 'failed', error: long.slice(0, 120) });
  });
});
