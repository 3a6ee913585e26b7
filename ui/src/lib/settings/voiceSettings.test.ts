// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { deviceButtonText, matchChosenDevice, type AudioDeviceList } from './devices';
import { kLanguages, languageName, matchLanguages, storedLanguages } from './languages';
import { kInputDeviceKey, kInputDeviceNameKey, VoiceState } from './VoiceState.svelte';

afterEach(() => {
  useBridge(null);
  vi.useRealTimers();
  localStorage.clear();
});

describe('the language picker', () => {
  it('offers 99 languages and names unknown codes by the code', () => {
    expect(kLanguages).toHaveLength(99);
    expect([languageName('pt-BR'), languageName('xx-YY')]).toEqual(['Portuguese (Brazil)', 'xx-YY']);
    expect(storedLanguages(['en', '', '  ', 3, null, 'de'])).toEqual(['en', 'de']);
    expect(storedLanguages('en')).toEqual([]);
  });

  it('orders matches exact first, then name starts, then the rest, and finds the sure match', () => {
    const cases: { query: string; chosen?: string[]; names: string[]; sure: boolean }[] = [
      { query: 'pt', names: ['Portuguese (Brazil)', 'Portuguese (Portugal)'], sure: false },
      { query: 'PT-br', names: ['Portuguese (Brazil)'], sure: true },
      { query: 'pt-BR', chosen: ['pt-BR'], names: [], sure: false },
      // "en" is English's code: first and sure, ahead of the names that merely contain it.
      { query: 'en', names: ['English', 'Armenian', 'Bengali', 'French', 'Slovenian', 'Turkmen'], sure: true },
      { query: 'ser', names: ['Serbian'], sure: true },
      { query: 'chinese', names: ['Chinese (Simplified)', 'Chinese (Traditional)'], sure: false },
      { query: 'zh', names: ['Chinese (Simplified)', 'Chinese (Traditional)'], sure: false },
      { query: 'qqq', names: [], sure: false },
    ];
    for (const c of cases) {
      const matches = matchLanguages(c.query, c.chosen ?? []);
      expect([c.query, matches.list.map((l) => l.name), matches.sure]).toEqual([c.query, c.names, c.sure]);
    }
    expect(matchLanguages('', ['af']).list[0]!.code).toBe('ak');
  });
});

describe('the device menus', () => {
  const list: AudioDeviceList = {
    inputs: ['alsa_input.usb-1', 'alsa_input.pci-2', 'alsa_input.bt-3'],
    outputs: ['out-1'],
    default_input: 'Built-in Audio',
    labels: {
      'alsa_input.usb-1': 'Yeti Stereo',
      'alsa_input.pci-2': 'Headset · Bluetooth',
      'alsa_input.bt-3': 'Webcam (2)',
      'out-1': 'Speakers',
    },
  };

  it('finds a choice stored by its old label, with or without the list’s suffixes', () => {
    const cases: { chosen: string; name: string; match: object }[] = [
      { chosen: 'Yeti Stereo', name: '', match: { id: 'alsa_input.usb-1', name: 'Yeti Stereo' } },
      { chosen: 'Headset', name: '', match: { id: 'alsa_input.pci-2', name: 'Headset · Bluetooth' } },
      { chosen: 'Webcam', name: '', match: { id: 'alsa_input.bt-3', name: 'Webcam (2)' } },
      { chosen: 'Gone', name: 'Gone', match: {} },
      { chosen: 'alsa_input.usb-1', name: 'Yeti', match: { name: 'Yeti Stereo' } },
      { chosen: 'alsa_input.usb-1', name: 'Yeti Stereo', match: {} },
      { chosen: '', name: '', match: {} },
    ];
    for (const c of cases)
      expect([c.chosen, matchChosenDevice(list, list.inputs, c.chosen, c.name)]).toEqual([c.chosen, c.match]);
    // Two devices of one label: neither is taken.
    const twice = { ...list, labels: { ...list.labels, 'alsa_input.bt-3': 'Yeti Stereo' } };
    expect(matchChosenDevice(twice, twice.inputs, 'Yeti Stereo', '')).toEqual({});
  });

  it('names the chosen device, the default and a device that is not connected', () => {
    expect(deviceButtonText(list, list.inputs, '', '', list.default_input)).toBe('System default (Built-in Audio)');
    expect(deviceButtonText(list, list.inputs, '', '', null)).toBe('System default');
    expect(deviceButtonText(list, list.inputs, 'alsa_input.usb-1', '', null)).toBe('Yeti Stereo');
    expect(deviceButtonText(list, list.inputs, 'usb-9', 'Old Mic', null)).toBe('Old Mic · not connected');
  });
});

describe('the Voice page state', () => {
  function setUp(devices: unknown = { inputs: [], outputs: [] }) {
    const saved: [string, unknown][] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd === 'lumo_config_set') saved.push([args.key as string, args.value]);
      if (cmd === 'lumo_config_get')
        return { voice_languages: ['en', 'de', 'fr'], voice_super: true, voice_mega: true };
      if (cmd === 'audio_devices') return devices;
      if (cmd === 'voice_device_get') return { echo: 'off', echo_on: false, sens: 'high' };
      return null;
    });
    useBridge(client);
    return { voice: new VoiceState(localStorage), saved };
  }
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('saves two quick removals once, with both removed', async () => {
    const { voice, saved } = setUp();
    await voice.load();
    vi.useFakeTimers();
    voice.removeLanguage('en');
    vi.advanceTimersByTime(400);
    voice.removeLanguage('fr');
    vi.advanceTimersByTime(699);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.useRealTimers();
    await settle();
    expect(saved).toEqual([['voice_languages', ['de']]]);
    // Closing the picker saves a pending change at once.
    voice.openPicker();
    voice.addLanguage('it');
    voice.closePicker();
    await settle();
    expect(saved.at(-1)).toEqual(['voice_languages', ['de', 'it']]);
  });

  it('shows the retired modes as off, keeps sensitivity shut with echo off, and re-selects a microphone by label', async () => {
    localStorage.setItem(kInputDeviceKey, 'Yeti Stereo');
    const { voice } = setUp({ inputs: ['usb-1'], outputs: [], labels: { 'usb-1': 'Yeti Stereo · USB' } });
    await voice.load();
    expect(voice.megaShown).toBe(false);
    expect(voice.profile.echo_on).toBe(false);
    voice.toggleMenu('sens');
    expect(voice.menu).toBe(null);
    expect([localStorage.getItem(kInputDeviceKey), localStorage.getItem(kInputDeviceNameKey)]).toEqual([
      'usb-1',
      'Yeti Stereo · USB',
    ]);
  });
});
