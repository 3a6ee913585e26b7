import { describe, expect, it } from 'vitest';
import type { MicStatus } from '../settings/microphone';
import { micTag, micVerdict, micVerdictWarning } from './micVerdict';

const granted: MicStatus = { known: true, granted: true, blockedBy: null, device: true, devices: 1, openError: null };

describe('the microphone verdict', () => {
  it.each<[string, MicStatus | null, boolean, string, string, boolean, string | null, string]>([
    ['no check yet', null, false, 'checking', 'checking', false, null, 'Checking…'],
    ['not known', { ...granted, known: false }, false, 'unknown', 'retry', true, 'without', "Couldn't check"],
    [
      'off by device policy',
      { ...granted, granted: false, blockedBy: 'device' },
      false,
      'blocked',
      'without',
      true,
      'settings',
      'Off in Windows settings',
    ],
    [
      'off by the user',
      { ...granted, granted: false, blockedBy: 'user' },
      false,
      'blocked',
      'settings',
      false,
      null,
      'Off in Windows settings',
    ],
    [
      'off, no device',
      { ...granted, granted: false, device: false },
      false,
      'blocked',
      'settings',
      true,
      'without',
      'Off in Windows settings',
    ],
    ['no microphone', { ...granted, device: false }, false, 'no_mic', 'without', true, 'sound', 'No microphone'],
    [
      'open error after a try',
      { ...granted, openError: 'busy' },
      true,
      'wont_open',
      'without',
      true,
      'sound',
      "Won't open",
    ],
    ['open error before a try', { ...granted, openError: 'busy' }, false, 'ok', 'continue', false, null, 'Listening'],
    ['works', granted, true, 'ok', 'continue', false, null, 'Listening'],
  ])('%s', (_name, status, tried, kind, main, without, second, tag) => {
    const verdict = micVerdict(status, tried);
    expect([verdict.kind, verdict.main, verdict.without, verdict.second]).toEqual([kind, main, without, second]);
    expect(micTag(status, verdict, false)).toBe(tag);
    expect(micTag(status, verdict, true)).toBe('Microphone works');
  });

  it('warns in the words of the settings page', () => {
    const warning = (status: MicStatus) => micVerdictWarning(status, micVerdict(status, true));
    expect(warning({ ...granted, granted: false, blockedBy: 'device' })).toMatch(/turned off for this device/);
    expect(warning({ ...granted, device: false })).toBe(
      'No microphone found. Plug one in, or pick one under Input in Sound settings.',
    );
    expect(warning({ ...granted, known: false })).toBe(
      "Couldn't check the microphone. Try again, or go on without it.",
    );
    expect(warning({ ...granted, openError: 'busy' })).toMatch(/^Windows couldn't open the microphone/);
  });
});
