import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandLog } from './commandLog';

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the notch page’s command log', () => {
  it('logs a repeated command’s failure once, and again only after it worked in between', async () => {
    const calls = new CommandLog();
    const fail = () => Promise.reject(new Error('Command notch_win_alive not found'));
    calls.quietCall('notch_win_alive', fail);
    calls.quietCall('notch_win_alive', fail);
    await settle();
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('[notch] notch_win_alive:', 'Command notch_win_alive not found');
    // Another command's failure is its own.
    calls.quietCall('notch_win_areas', fail);
    await settle();
    expect(warn).toHaveBeenCalledTimes(2);
    calls.quietCall('notch_win_alive', () => Promise.resolve());
    await settle();
    calls.quietCall('notch_win_alive', fail);
    await settle();
    expect(warn).toHaveBeenCalledTimes(3);
  });

  it('logs every failure of a one-off command', async () => {
    const calls = new CommandLog();
    calls.call('bubble_set', () => Promise.reject(new Error('no bubble')));
    calls.call('bubble_set', () => Promise.reject(new Error('no bubble')));
    await settle();
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
