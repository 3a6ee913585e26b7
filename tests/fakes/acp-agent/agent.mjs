// A fake Agent Client Protocol agent for the driver's tests, built on the official SDK so that the
// client is checked against the reference agent side. It does what real agents won't do on demand:
// crash, flood its standard error, close its output, leave grandchildren, send malformed lines,
// ask the client something it doesn't know, or never answer.
//
// Usage: node agent.mjs SCENARIO.json [LOG.jsonl]
// Every message the client sends is logged to LOG.jsonl as {"method", "params"}.
// Scenario (all keys optional):
//   "as": "codex" | "opencode" | "gemini" | "pi": answer initialize and session/new the way that
//             real adapter does (its capabilities, its configuration options and their choices,
//             pi's start-up text); the keys below still replace what they name
//   "initialize": {"result": {...}} replaces the answer; {"error": {code, message, data}}; {"never": true}
//   "new":    {"sessionId", "configOptions", "error", "never", "delay_ms"}
//   "load":   {"replay": [update...], "error", "never"}        (answers after sending the replay)
//   "resume": {"error", "never"}
//   "set_config": {"<configId>": {"error": {...}}}
//   "steering": {"outcome": "injected", "delay_ms": n, "error": {...}}
//   "prompt": [step...], or "prompts": [[step...], ...] one list per prompt in order.
// Steps: {"update": {...}, "sessionId"?}, {"burst": n, "per_second": r} (timed text chunks whose
// text is the send time in nanoseconds of the monotonic clock), {"permission": {toolCall, options},
// "say": true} (the outcome comes back as a text chunk), {"sleep_ms": n}, {"stderr": text,
// "repeat": n}, {"exit": code}, {"raw": line}, {"grandchild": pidfile}, {"close_stdout": true},
// {"client_request": method}, {"wait_cancel": true}, {"never_answer": true}, {"wait_file": path} (goes
// on once the file is there),
// {"stop_reason": "end_turn"}, {"error": {code, message, data}}, {"env": [name...]} (a text chunk
// with the JSON object of those environment variables' values, null for one not set).
//   "exit_at_start": {"code", "stderr", "times"}: the first `times` starts (each counted as a line of
//             SCENARIO.json.starts) write `stderr` and end with `code` before reading anything, as
//             OpenCode does when another process holds its database; the starts after them go on.
import * as acp from '@agentclientprotocol/sdk';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { Readable, Writable } from 'node:stream';

const scenario = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));

if (scenario.exit_at_start) {
  const { code = 1, stderr = '', times = 1 } = scenario.exit_at_start;
  const counter = `${process.argv[2]}.starts`;
  fs.appendFileSync(counter, 'start\n');
  if (fs.readFileSync(counter, 'utf8').split('\n').filter(Boolean).length <= times) {
    process.stderr.write(stderr);
    process.exit(code);
  }
}

// What the real adapters answer, as captured from Codex's adapter 2.13.0, OpenCode 1.19.5, Gemini
// CLI 0.72.0 and pi-acp 0.0.34 (model lists shortened). None of them offers Lumo's own approval
// modes: Codex's mode option is its sandbox preset, OpenCode's its agent, and Gemini CLI and pi
// offer no mode option at all.
const select = (id, category, currentValue, values) =>
  ({ id, name: id, category, type: 'select', currentValue, options: values.map((value) => ({ value, name: value })) });
const kAgents = {
  codex: {
    initialize: {
      protocolVersion: 1,
      agentInfo: { name: '@agentclientprotocol/codex-acp', title: 'Codex', version: '2.13.0' },
      agentCapabilities: { loadSession: true, sessionCapabilities: { resume: {}, additionalDirectories: {} } },
      authMethods: [{ id: 'api-key', name: 'API key' }],
      _meta: { steering: { supported: true } },
    },
    configOptions: [
      select('model', 'model', 'gpt-5.5', ['gpt-5.6-sol', 'gpt-5.5']),
      select('reasoning_effort', 'thought_level', 'medium', ['low', 'medium', 'high', 'xhigh']),
      select('fast-mode', 'speed', 'off', ['off', 'on']),
      select('mode', 'mode', 'agent', ['read-only', 'workspace-write', 'agent', 'agent-full-access']),
      select('collaboration_mode', 'collaboration_mode', 'default', ['default', 'plan']),
    ],
  },
  opencode: {
    initialize: {
      protocolVersion: 1,
      agentInfo: { name: 'OpenCode', version: '1.19.5' },
      agentCapabilities: { loadSession: true, sessionCapabilities: { resume: {} } },
      authMethods: [],
    },
    sessionId: 'ses_d71e308c6ffeUoh67NR8vJJG2P',
    configOptions: [
      select('model', 'model', 'fake/fake-model', ['opencode/big-pickle', 'fake/fake-model']),
      select('mode', 'mode', 'build', ['build', 'plan']),
    ],
  },
  gemini: {
    initialize: {
      protocolVersion: 1,
      agentInfo: { name: 'gemini-cli', title: 'Gemini CLI', version: '0.72.0' },
      agentCapabilities: { loadSession: true },
      authMethods: [],
    },
    sessionId: '82c01c11-075e-4463-970d-8acac741d3fb',
  },
  pi: {
    initialize: {
      protocolVersion: 1,
      agentInfo: { name: 'pi-acp', title: 'pi ACP adapter', version: '0.0.34' },
      agentCapabilities: { loadSession: true, sessionCapabilities: { list: {}, delete: {} } },
      authMethods: [],
    },
    sessionId: '01a28e18-a616-726c-b744-0764cbc25af0',
    configOptions: [
      select('model', 'model', 'fake/fake-model', ['fake/fake-model']),
      select('thought_level', 'thought_level', 'off', ['off']),
    ],
    // pi announces its start-up text with the new session, then sends it as a message chunk.
    startupInfo: 'pi v1.9.1\n---\n\n## Skills\n- /home/user/.pi/agent/skills/lumo/SKILL.md\n\n---\nNew version available: v1.9.2 (installed v1.9.1). Run: `npm i -g @earendil-works/pi-coding-agent`\n',
  },
};
const preset = scenario.as ? kAgents[scenario.as] : undefined;
if (scenario.as && !preset) throw new Error(`no such agent: ${scenario.as}`);
const offeredOptions = () => scenario.new?.configOptions ?? preset?.configOptions;
const logPath = process.argv[3];
const log = (method, params) => { if (logPath) fs.appendFileSync(logPath, JSON.stringify({ method, params }) + '\n'); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const never = () => new Promise(() => {});
const fail = (e) => { throw new acp.RequestError(e.code ?? -32603, e.message ?? 'Internal error', e.data); };

let sessionId = scenario.new?.sessionId ?? preset?.sessionId ?? 'fake-session-1';
let promptIndex = 0;
let cancelled = null;
const cancelWaiters = [];

const app = acp.agent({ name: 'lumo-fake-acp-agent' });

app.onRequest('initialize', async ({ params }) => {
  log('initialize', params);
  const s = scenario.initialize ?? {};
  if (s.never) await never();
  if (s.error) fail(s.error);
  return s.result ?? preset?.initialize ?? {
    protocolVersion: 1,
    agentCapabilities: { loadSession: true, sessionCapabilities: { resume: {}, additionalDirectories: {} } },
    authMethods: [],
    _meta: { steering: { supported: true } },
  };
});

app.onRequest('session/new', async ({ params, client }) => {
  log('session/new', params);
  const s = scenario.new ?? {};
  if (s.delay_ms) await sleep(s.delay_ms);
  if (s.never) await never();
  if (s.error) fail(s.error);
  sessionId = s.sessionId ?? preset?.sessionId ?? 'fake-session-1';
  const answer = { sessionId };
  const options = offeredOptions();
  if (options) answer.configOptions = options;
  if (preset?.startupInfo) {
    answer._meta = { piAcp: { startupInfo: preset.startupInfo } };
    const id = sessionId;
    setTimeout(() => client.notify('session/update', {
      sessionId: id, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: preset.startupInfo } },
    }), 0);
  }
  return answer;
});

app.onRequest('session/load', async ({ params, client }) => {
  log('session/load', params);
  const s = scenario.load ?? {};
  if (s.never) await never();
  if (s.error) fail(s.error);
  sessionId = params.sessionId;
  for (const update of s.replay ?? []) await client.notify('session/update', { sessionId, update });
  return s.configOptions ? { configOptions: s.configOptions } : {};
});

app.onRequest('session/resume', async ({ params }) => {
  log('session/resume', params);
  const s = scenario.resume ?? {};
  if (s.never) await never();
  if (s.error) fail(s.error);
  sessionId = params.sessionId;
  return s.configOptions ? { configOptions: s.configOptions } : {};
});

app.onRequest('session/set_config_option', async ({ params }) => {
  log('session/set_config_option', params);
  const s = scenario.set_config?.[params.configId];
  if (s?.error) fail(s.error);
  // As the real adapters do, a value that isn't one of the option's choices is refused.
  const option = (offeredOptions() ?? []).find((o) => o.id === params.configId);
  if (option && Array.isArray(option.options) && !option.options.some((choice) => choice.value === params.value))
    fail({ code: -32602, message: 'Invalid params', data: { message: `unknown value ${params.value} for ${params.configId}` } });
  return { configOptions: [] };
});

app.onNotification('session/cancel', async ({ params }) => {
  log('session/cancel', params);
  cancelled = true;
  for (const wake of cancelWaiters.splice(0)) wake();
});

app.onRequest('*', async ({ method, params }) => {
  log(method, params);
  if (method === '_session/steering') {
    const s = scenario.steering ?? {};
    if (s.delay_ms) await sleep(s.delay_ms);
    if (s.error) fail(s.error);
    return { outcome: s.outcome ?? 'injected' };
  }
  throw acp.RequestError.methodNotFound(method);
});

async function runStep(step, client) {
  if (step.update) return client.notify('session/update', { sessionId: step.sessionId ?? sessionId, update: step.update });
  if (step.burst) {
    const gap = 1e9 / (step.per_second ?? 5000);
    const start = process.hrtime.bigint();
    for (let i = 0; i < step.burst; i++) {
      const due = start + BigInt(Math.round(i * gap));
      while (process.hrtime.bigint() < due) await new Promise((r) => setImmediate(r));
      await client.notify('session/update', { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: String(process.hrtime.bigint()) } } });
    }
    return;
  }
  if (step.permission) {
    const answer = await client.request('session/request_permission', { sessionId, ...step.permission });
    log('permission-outcome', answer);
    if (step.say) await client.notify('session/update', { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: JSON.stringify(answer.outcome) } } });
    return;
  }
  if (step.sleep_ms) return sleep(step.sleep_ms);
  if (step.wait_file) {
    while (!fs.existsSync(step.wait_file)) await sleep(20);
    return;
  }
  if (step.stderr !== undefined) {
    for (let i = 0; i < (step.repeat ?? 1); i++) process.stderr.write(step.stderr);
    return new Promise((r) => process.stderr.write('', r));
  }
  if (step.exit !== undefined) {
    await new Promise((r) => process.stderr.write('', r));
    process.exit(step.exit);
  }
  if (step.raw !== undefined) return new Promise((r) => process.stdout.write(step.raw + '\n', r));
  if (step.grandchild) {
    const child = spawn('sleep', ['300'], { stdio: 'ignore' });
    fs.writeFileSync(step.grandchild, String(child.pid));
    return;
  }
  if (step.close_stdout) {
    fs.closeSync(1);
    setInterval(() => {}, 1000);
    return never();
  }
  if (step.client_request) {
    try { await client.request(step.client_request, {}); log('client-answer', 'ok'); }
    catch (e) { log('client-answer', { code: e.code, message: e.message }); }
    return;
  }
  if (step.wait_cancel) {
    if (!cancelled) await new Promise((r) => cancelWaiters.push(r));
    return;
  }
  if (step.never_answer) return never();
  if (step.env) {
    const values = Object.fromEntries(step.env.map((name) => [name, process.env[name] ?? null]));
    return client.notify('session/update', { sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: JSON.stringify(values) } } });
  }
}

app.onRequest('session/prompt', async ({ params, client }) => {
  log('session/prompt', params);
  cancelled = false;
  const steps = scenario.prompts ? (scenario.prompts[promptIndex++] ?? []) : (scenario.prompt ?? []);
  let stopReason = 'end_turn';
  for (const step of steps) {
    if (step.error) fail(step.error);
    if (step.stop_reason) stopReason = step.stop_reason;
    await runStep(step, client);
  }
  return { stopReason: cancelled ? 'cancelled' : stopReason };
});

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
const connection = app.connect(stream);
await connection.closed;
