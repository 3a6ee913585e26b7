import { afterEach, describe, expect, it } from 'vitest';
import { useBridge, type PermissionStatusReply } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { MicCheck } from './MicCheck.svelte';
import { micRow, micStatusFrom } from './microphone';

afterEach(() => useBridge(null));

const kFixLater = "Voice can't hear you until this is fixed — typing in the Hub still works.";
const kGranted: PermissionStatusReply = { applies: true, granted: true, device: true, devices: 1, open_error: null };

describe('the microphone row', () => {
  it.each([
    { name: 'allowed', reply: kGranted, ok: true, word: 'Allowed', button: 'Open Sound settings', problem: '' },
    {
      name: 'a failed check',
      reply: null,
      ok: false,
      word: "Couldn't check",
      button: 'Try again',
      problem:
        "Couldn't check the microphone. Try again, or go on without it. Voice may not hear you until Lumo can check the microphone.",
    },
    {
      name: 'blocked for the device',
      reply: { granted: false, blocked_by: 'device', device: true },
      ok: false,
      word: 'Off in Windows settings',
      button: 'Open Settings',
      problem:
        'Windows has microphone access turned off for this device. In Settings → Privacy & security → Microphone, turn on Microphone access (it may need an administrator). ' +
        kFixLater,
    },
    {
      name: 'blocked by the user',
      reply: { granted: false, blocked_by: 'user', device: true },
      ok: false,
      word: 'Off in Windows settings',
      button: 'Open Settings',
      problem:
        'Windows has microphone access turned off. In Settings → Privacy & security → Microphone, turn on Microphone access. ' +
        kFixLater,
    },
    {
      name: 'blocked for desktop apps',
      reply: { granted: false, blocked_by: 'desktop_apps', device: true },
      ok: false,
      word: 'Off in Windows settings',
      button: 'Open Settings',
      problem:
        'Windows is keeping desktop apps from the microphone. In Settings → Privacy & security → Microphone, turn on Let desktop apps access your microphone. ' +
        kFixLater,
    },
    {
      name: 'no microphone',
      reply: { ...kGranted, device: false, devices: 0 },
      ok: false,
      word: 'No microphone',
      button: 'Open Sound settings',
      problem: 'No microphone found. Plug one in, or pick one under Input in Sound settings. ' + kFixLater,
    },
    {
      name: 'a microphone that will not open',
      reply: { ...kGranted, open_error: 'Device or resource busy' },
      ok: false,
      word: "Won't open",
      button: 'Open Sound settings',
      problem:
        "Windows couldn't open the microphone — check it under Input in Sound settings, and close any app that holds it. " +
        kFixLater,
    },
  ])('$name', ({ reply, ok, word, button, problem }) => {
    expect(micRow(micStatusFrom(reply))).toMatchObject({ ok, word, button, problem });
  });
});

describe('the microphone check', () => {
  function core(reply: () => PermissionStatusReply) {
    const calls: { cmd: string; args: Record<string, unknown> }[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'analytics_cmd_failed') calls.push({ cmd, args });
      if (cmd === 'permission_status') return reply();
      if (cmd === 'open_privacy_settings') throw new Error('Command open_privacy_settings not found');
      return null;
    });
    useBridge(client);
    return calls;
  }

  it('shows a failed call as not checked, and Try again asks once more', async () => {
    let fails = true;
    const calls = core(() => {
      if (fails) throw new Error('no sound server');
      return kGranted;
    });
    const mic = new MicCheck();
    expect(mic.row).toBe(null);
    await mic.check();
    expect(mic.row?.word).toBe("Couldn't check");
    fails = false;
    await mic.press();
    expect(mic.row?.ok).toBe(true);
    expect(calls.map((c) => c.cmd)).toEqual(['permission_status', 'permission_status']);
  });

  it('Open Settings checks again and opens the privacy page only while access is still off', async () => {
    let reply: PermissionStatusReply = { granted: false, blocked_by: 'user', device: true };
    const calls = core(() => reply);
    const mic = new MicCheck();
    await mic.check();
    await mic.press();
    reply = kGranted;
    await mic.check();
    reply = { granted: false, blocked_by: 'user', device: true };
    await mic.check();
    reply = kGranted;
    await mic.press();
    // A failing open (not built on this system) leaves the row as it was.
    expect(calls.map((c) => [c.cmd, c.args.kind])).toEqual([
      ['permission_status', 'microphone'],
      ['permission_status', 'microphone'],
      ['open_privacy_settings', 'microphone'],
      ['permission_status', 'microphone'],
      ['permission_status', 'microphone'],
      ['permission_status', 'microphone'],
    ]);
    expect(mic.row?.ok).toBe(true);
    await mic.press();
    expect(calls.at(-1)).toEqual({ cmd: 'open_privacy_settings', args: { kind: 'sound' } });
  });
});
