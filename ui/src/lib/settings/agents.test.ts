import { describe, expect, it } from 'vitest';
import type { HarnessStatus } from '../bridge';
import { coreError } from '../foundation/errors';
import {
  accountRows,
  brokenReason,
  canChangeKey,
  checkedAgo,
  modelButtonLabel,
  modelGroups,
  money,
  newConnectionDefaults,
  newLoginName,
  refreshFailure,
  resetsIn,
  spendLine,
  statusLine,
  updateResultLine,
  usageBars,
  type AgentAccount,
} from './agents';

const base: HarnessStatus = { id: 'codex', name: 'Codex', installed: true, auth: { kind: 'subscription' } };
const at = (over: Partial<HarnessStatus>): HarnessStatus => ({ ...base, ...over });

describe('the agent list', () => {
  it.each([
    ['needs git', at({ installed: false, broken: 'x', broken_needs: 'git' }), null, 'Needs Git', 'warn'],
    ['broken needs node', at({ installed: false, broken: 'x', broken_needs: 'node' }), null, 'Needs Node.js', 'warn'],
    [
      'git bash setting',
      at({ installed: false, broken: 'x', broken_needs: 'git_path' }),
      null,
      'Its Git Bash setting is wrong',
      'warn',
    ],
    ['broken', at({ installed: false, broken: 'exit 1' }), null, "Found but doesn't run", 'warn'],
    ['not installed', at({ installed: false }), null, 'Not installed', 'off'],
    ['connect failed', at({ connect_in_app: true }), 'failed', "Sign-in didn't finish", 'warn'],
    ['connect waiting', at({ connect_in_app: true }), 'waiting', 'Waiting for sign-in…', 'warn'],
    ['not connected', at({ auth: { kind: 'none' } }), null, 'Not connected', 'warn'],
    ['unknown', at({ auth: { kind: 'unknown' } }), null, 'Status unknown', 'off'],
    [
      'connected',
      at({ version: 'codex-cli v0.172.0', update: '0.173.0' }),
      null,
      'Connected · v0.172.0 · update available',
      'ok',
    ],
  ] as const)('%s', (_, status, connect, text, tone) => {
    expect(statusLine(status, connect)).toEqual({ text, tone });
  });

  it('says why a found program does not run', () => {
    expect(brokenReason(at({ installed: false, broken: 'exited with code 1' }))).toBe(
      "is there but doesn't run: its `--version` check exited with code 1.",
    );
    expect(brokenReason(at({ broken: 'x' }))).toBeNull();
    expect(
      brokenReason(
        at({ installed: false, broken_needs: 'node', broken: 'needs Node.js to run: its --version failed' }),
      ),
    ).toBe("needs Node.js to run: its program is a Node.js script, and Node.js isn't installed.");
    const old = 'needs Node.js 22.19 or newer to run, and the Node.js here is 20.20.2: its --version failed';
    expect(brokenReason(at({ installed: false, broken_needs: 'node', broken: old }))).toBe(old + '.');
  });
});

describe('the automatic update', () => {
  const failed = { ok: false, to: '2.1.0', log: true, error: 'npm failed', at: 0 };
  it('asks for a reinstall unless the agent already reached the target', () => {
    expect(updateResultLine(at({ version: '2.0.9' }), failed, 0)?.text).toBe(
      "The automatic update to 2.1.0 didn't finish. Click Reinstall.",
    );
    expect(updateResultLine(at({ version: '2.1.0 (Claude Code)' }), failed, 0)).toBeNull();
    expect(updateResultLine(at({ installed: false }), { ok: false }, 0)?.text).toBe(
      "The automatic update to a new version didn't finish. Click Install.",
    );
  });
  it('shows a success for a week', () => {
    const day = 24 * 3600 * 1000;
    expect(updateResultLine(base, { ok: true, to: '3.0.0', at: 0 }, 6 * day)?.text).toBe(
      'Updated automatically to 3.0.0',
    );
    expect(updateResultLine(base, { ok: true, to: '3.0.0', at: 0 }, 7 * day)).toBeNull();
  });
});

describe('accounts', () => {
  const login = (name: string, extra: Partial<AgentAccount> = {}): AgentAccount => ({ name, ...extra });
  it('shows a missing agent as the core says it, and any other failed refresh as the limits not read', () => {
    expect(refreshFailure(coreError("Codex isn't installed", 'not_installed'))).toBe("Codex isn't installed");
    // The agent's own words about something else not installed are a failed reading.
    expect(refreshFailure(coreError("the keyring isn't installed"))).toBe(
      "Couldn't read the limits — the keyring isn't installed",
    );
    expect(refreshFailure(new Error('Error: not logged in'))).toBe("Couldn't read the limits — not logged in");
  });
  it('presets names', () => {
    expect(newLoginName([login('default')])).toBe('work');
    // A second Codex login while one exists.
    expect(newLoginName([login('default'), login('work')])).toBe('account-2');
    expect(newLoginName([login('default'), login('work'), login('account-2')])).toBe('account-3');
    expect(newLoginName([login('default'), login('k', { kind: 'api' })])).toBe('work');
    const api = [login('ollama', { kind: 'api', provider: 'ollama' })];
    expect(newConnectionDefaults('ollama', api)).toEqual({
      name: 'ollama-2',
      baseUrl: 'http://localhost:11434',
      region: '',
    });
    expect(newConnectionDefaults('bedrock', api)).toEqual({ name: 'bedrock', baseUrl: '', region: 'us-east-1' });
    expect(newConnectionDefaults('vertex', api).region).toBe('us-east5');
  });
  it('leaves out the default login of an agent not signed in by subscription', () => {
    const list = [login('default'), login('work', { label: 'w' }), login('k', { kind: 'api' })];
    expect(accountRows(at({ auth: { kind: 'api_key' } }), list).map((a) => a.name)).toEqual(['work', 'k']);
    expect(accountRows(base, list)).toHaveLength(3);
  });
  it('offers no key change for local and cloud providers', () => {
    expect(['ollama', 'lmstudio', 'bedrock', 'vertex', 'openai', 'custom'].map(canChangeKey)).toEqual([
      false,
      false,
      false,
      false,
      true,
      true,
    ]);
  });
  it('draws the limits and when they reset', () => {
    const now = 1_000_000_000;
    const bars = usageBars(
      {
        five_hour: { pct: 71.4, resets_at: now - 1 },
        seven_day: { pct: 20, resets_at: now + 3 * 3600e3 },
        month: null,
      },
      now,
    );
    expect(bars).toEqual([
      { label: '5-hour limit', pct: 71, tone: 'warn', note: 'Reset since — refresh to update', stale: true },
      { label: 'Weekly limit', pct: 20, tone: 'ok', note: 'resets in 3 hours', stale: false },
    ]);
    expect(usageBars({ month: { pct: 100, resets_at: null } }, now)[0]).toMatchObject({
      tone: 'full',
      note: 'Limit reached · resets later',
    });
    expect([resetsIn(30 * 60e3), resetsIn(3600e3), resetsIn(40 * 3600e3), resetsIn(24 * 3600e3 * 3)]).toEqual([
      'in 30 min',
      'in 1 hour',
      'in 2 days',
      'in 3 days',
    ]);
    expect([checkedAgo(now, now), checkedAgo(now - 5 * 60e3, now), checkedAgo(now - 3 * 3600e3, now)]).toEqual([
      'just now',
      '5 min ago',
      '3 h ago',
    ]);
  });
  it('writes the spending', () => {
    expect(money(0.004)).toBe('<$0.01');
    expect(spendLine({ harness: 'codex', name: 'k', month: 1.5, today: 0 })).toBe('$1.50 this month · $0.00 today');
    expect(spendLine({ harness: 'codex', name: 'k', month: 0, today: 0 })).toBeNull();
  });
});

describe('the model menu', () => {
  const models = Array.from({ length: 9 }, (_, i) => ({
    id: `m${i}`,
    label: `Model ${i}`,
    group: i < 5 ? 'Fast' : 'Deep',
    description: i === 7 ? 'Best for long refactors' : '',
    context: i === 0 ? 200_000 : null,
    is_default: i === 0,
  }));
  it('finds a model by a word of its description', () => {
    expect(modelGroups(models, 'REFACTOR')).toEqual([{ group: 'Deep', models: [models[7]] }]);
    expect(modelGroups(models, 'nothing')).toEqual([]);
    expect(modelGroups(models, '').map((g) => g.group)).toEqual(['Fast', 'Deep']);
  });
  it('labels the button with the chosen model or the default', () => {
    const catalog = { models, effort_levels: [] };
    expect(modelButtonLabel('Codex', catalog, '')).toBe('Model 0 · 200k');
    expect(modelButtonLabel('Codex', catalog, 'm3')).toBe('Model 3');
    expect(modelButtonLabel('Codex', null, '')).toBe("Codex's default");
  });
});
