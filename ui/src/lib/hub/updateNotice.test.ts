import { describe, expect, it } from 'vitest';
import type { UpdateState } from '../bridge';
import { updateNotice } from './updateNotice';

const base: UpdateState = {
  state: 'idle',
  current: '0.4.178',
  version: null,
  notes: null,
  error: null,
  required: false,
};

describe('updateNotice', () => {
  it.each([
    ['idle', {}, null],
    ['latest', { state: 'latest' }, null],
    ['checking', { state: 'checking' }, null],
    [
      'downloading',
      { state: 'downloading', version: '0.4.179' },
      { text: 'Downloading Lumo 0.4.179…', restart: false, error: false },
    ],
    [
      'ready',
      { state: 'ready', version: '0.4.179' },
      { text: 'Lumo 0.4.179 is ready to install.', restart: true, error: false },
    ],
    ['a failed automatic check says nothing', { state: 'error', error: "Couldn't check for updates (offline)." }, null],
    [
      'a failed download says why',
      { state: 'error', version: '0.4.179', error: "The update didn't download (bad signature)." },
      { text: "The update didn't download (bad signature).", restart: false, error: true },
    ],
    [
      'required',
      { state: 'checking', required: true },
      { text: 'This version of Lumo is no longer supported. Looking for an update…', restart: false, error: true },
    ],
  ] as const)('%s', (_name, change, expected) => {
    expect(updateNotice({ ...base, ...change } as UpdateState)).toEqual(expected);
  });
});
