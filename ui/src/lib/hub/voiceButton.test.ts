// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBridge } from '../bridge';
import type { VoiceStatus } from '../bridge/commands';
import { fakeCore } from '../../test/FakeSocket';
import { HubState } from './HubState.svelte';
import { HubVoice } from './HubVoice.svelte';
import { PaletteHost } from './PaletteHost.svelte';
import {
  chatTitleIn,
  composerPlaceholder,
  composerVoiceTitle,
  voiceButtonMode,
  voiceButtonTitle,
  voiceGlow,
  voiceLogOn,
  voiceWave,
  type VoiceButtonMode,
} from './voiceButton';

const kLive: VoiceStatus = { live: true, down: false, router: false, focused: 'here', connected: [], talk: null };

describe("the composer's voice button", () => {
  it('takes its mode from the account, the voice and where the voice listens', () => {
    const cases: [string, Partial<VoiceStatus> | null, boolean, boolean | null, VoiceButtonMode][] = [
      ['signed out wins over everything', {}, false, false, 'signedout'],
      ['an unknown account is not signed out', null, false, null, 'off'],
      ['no status (it failed) is off', null, false, true, 'off'],
      ['not live', { live: false }, false, true, 'off'],
      ['refused by the backend', { down: true }, false, true, 'off'],
      ['muted', {}, true, true, 'muted'],
      ['muted while on another chat', { focused: 'other' }, true, true, 'muted'],
      ['listening to another chat', { focused: 'other' }, false, true, 'elsewhere'],
      ['routing listens to every chat', { router: true, focused: 'router' }, false, true, 'here'],
      ['no chat focused', { focused: null }, false, true, 'here'],
      ['on this chat', {}, false, true, 'here'],
    ];
    for (const [what, over, muted, signedIn, mode] of cases) {
      const status = over === null ? null : { ...kLive, ...over };
      expect(voiceButtonMode({ status, muted, signedIn }, 'here'), what).toBe(mode);
    }
  });

  it('titles each mode, and says the attachments go along when the box holds only them', () => {
    expect((['signedout', 'off', 'muted', 'here'] as const).map((mode) => voiceButtonTitle(mode, 'Fix login'))).toEqual(
      ['Sign in to use voice (Settings → Account)', 'Start voice', 'Unmute — talk to this chat', 'Mute'],
    );
    expect(voiceButtonTitle('elsewhere', 'Fix login')).toBe('Voice is on Fix login — click to bring it here');
    expect(voiceButtonTitle('elsewhere', null)).toBe('Voice is on another chat — click to bring it here');
    expect(composerVoiceTitle('Mute', '  ', ['/a.png'])).toBe(
      'Mute — the attachments go with your request to this chat',
    );
    expect(composerVoiceTitle('Mute', 'typed', ['/a.png'])).toBe('Mute');
    expect(composerVoiceTitle('Mute', '', [])).toBe('Mute');
  });

  it('finds the title of the chat the voice listens to across projects', () => {
    const tree = {
      '/a': { sessions: [{ id: 's1', title: 'One' }] },
      '/b': {
        sessions: [
          { id: 's2', title: 'Two' },
          { id: 's3', title: null },
        ],
      },
    };
    expect([
      chatTitleIn(tree, 's2'),
      chatTitleIn(tree, 's3'),
      chatTitleIn(tree, 'gone'),
      chatTitleIn(tree, null),
    ]).toEqual(['Two', null, null, null]);
  });

  it('shows the phase in its wave and glow only while the voice is on this chat', () => {
    expect(voiceWave('here', 'speaking')).toBe('speaking');
    expect(voiceWave('muted', 'speaking')).toBe('muted');
    expect(voiceWave('elsewhere', 'speaking')).toBe('off');
    expect(voiceWave('off', 'listening')).toBe('off');
    expect(['listening', 'thinking', 'speaking', 'idle'].map((p) => voiceGlow('here', p as never))).toEqual([
      'talk',
      'think',
      'speak',
      'quiet',
    ]);
    expect(voiceGlow('muted', 'speaking')).toBeNull();
  });

  it('puts the talk key in the placeholder only while muted with the key armed', () => {
    const key = { key_label: 'Right Alt', enabled: true, trusted: true, armed: true, system_conflict: false };
    expect(composerPlaceholder('here', 'Codex', key)).toBe('Just talk, or message Codex…');
    expect(composerPlaceholder('muted', 'Codex', key)).toBe('Hold Right Alt to talk, or message Codex…');
    expect(composerPlaceholder('muted', 'Codex', { ...key, key_label: '' })).toBe(
      'Hold Right Ctrl to talk, or message Codex…',
    );
    expect(composerPlaceholder('muted', 'Codex', { ...key, armed: false })).toBe('Talk to Lumo, or message Codex…');
    expect(composerPlaceholder('off', 'Codex', key)).toBe('Talk to Lumo, or message Codex…');
  });
});

type Call = { cmd: string; args: Record<string, unknown> };

function core(answers: Record<string, unknown>) {
  const calls: Call[] = [];
  const { client, socket } = fakeCore((cmd, args) => {
    calls.push({ cmd, args });
    const answer = answers[cmd];
    if (typeof answer === 'function') return (answer as () => unknown)();
    if (cmd in answers) return answer;
    if (cmd.startsWith('analytics_')) return null;
    throw new Error(`Command ${cmd} not found`);
  });
  useBridge(client);
  const emitted = (name: string) =>
    socket.sent.filter((frame) => frame.type === 'emit' && frame.event === name).map((frame) => frame.payload);
  const voiceCalls = () =>
    calls.filter((c) => !c.cmd.startsWith('analytics_') && c.cmd !== 'voice_status' && c.cmd !== 'mic_muted');
  return { emitted, voiceCalls };
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  useBridge(null);
  vi.restoreAllMocks();
});

describe('pressing the voice button', () => {
  const ok = { mic_set_muted: null, session_open: null, voice_chat_note: null, lumo_account_status: null };

  async function pressed(status: VoiceStatus | null, muted: boolean, signedIn = true) {
    const fake = core({
      ...ok,
      voice_status: () => {
        if (!status) throw new Error('The voice is not available');
        return status;
      },
      mic_muted: muted,
    });
    const voice = new HubVoice();
    voice.signedIn = signedIn;
    await voice.read();
    const openAccount = vi.fn();
    await voice.press('/p', 'here', { openAccount });
    return { ...fake, openAccount, voice };
  }

  it('mutes the voice on this chat, and brings it here otherwise', async () => {
    const cases: [string, VoiceStatus | null, boolean, Call[], boolean][] = [
      ['here: mutes', kLive, false, [{ cmd: 'mic_set_muted', args: { muted: true } }], false],
      [
        'off: starts the voice for the project, then unmutes',
        null,
        false,
        [{ cmd: 'mic_set_muted', args: { muted: false } }],
        true,
      ],
      [
        'elsewhere: opens this chat for the voice, then unmutes',
        { ...kLive, focused: 'other' },
        false,
        [
          { cmd: 'session_open', args: { folder: '/p', sid: 'here' } },
          { cmd: 'mic_set_muted', args: { muted: false } },
        ],
        false,
      ],
      ['muted on this chat: unmutes only', kLive, true, [{ cmd: 'mic_set_muted', args: { muted: false } }], false],
      [
        'muted while routing: unmutes and tells the voice which chat the user looks at',
        { ...kLive, router: true, focused: 'router' },
        true,
        [
          { cmd: 'mic_set_muted', args: { muted: false } },
          { cmd: 'voice_chat_note', args: { folder: '/p', sid: 'here' } },
        ],
        false,
      ],
    ];
    for (const [what, status, muted, expected, started] of cases) {
      const { voiceCalls, emitted } = await pressed(status, muted);
      expect(voiceCalls(), what).toEqual(expected);
      expect(emitted('lumo://open-project'), what).toEqual(started ? [{ folder: '/p', quiet: true }] : []);
    }
  });

  it('signed out, opens the account settings and sends nothing', async () => {
    const { voiceCalls, openAccount } = await pressed(kLive, false, false);
    expect(openAccount).toHaveBeenCalledOnce();
    expect(voiceCalls()).toEqual([]);
  });

  it('counts a voice whose state cannot be read as off and unmuted', async () => {
    const { voice } = await pressed(kLive, true);
    core({
      voice_status: () => {
        throw new Error('no');
      },
      mic_muted: true,
    });
    await voice.read();
    expect([voice.status, voice.muted, voice.modeFor('here')]).toEqual([null, false, 'off']);
  });
});

describe('the voice log switch', () => {
  it('is on with any voice mode that keeps one voice for all chats', () => {
    expect(voiceLogOn({ voice_mega: true })).toBe(true);
    expect(voiceLogOn({ voice_super: true })).toBe(true);
    expect(voiceLogOn({ voice_super_plus: true })).toBe(true);
    expect(voiceLogOn({ voice_router: true, voice_mega: false })).toBe(false);
    expect(voiceLogOn({ voice_mega: 'yes' })).toBe(false);
  });

  it('offers the palette action while on, and leaves the voice log view for home when it goes off', () => {
    core({});
    const hub = new HubState();
    const palette = new PaletteHost(hub, {
      goToFile: () => {},
      whatsNew: () => {},
      report: () => {},
      request: () => {},
      ask: () => {},
      voiceLogAt: () => {},
    });
    const offered = () => palette.actions.some((a) => a.id === 'voicelog');
    expect(offered()).toBe(false);
    hub.layout.applySettings({ voice_mega: true });
    expect([hub.layout.voiceLog, offered()]).toEqual([true, true]);
    hub.layout.setView('voicelog');
    hub.layout.applySettings({ voice_mega: true, chat_width: 'full' });
    expect(hub.layout.view).toBe('voicelog');
    hub.layout.applySettings({ voice_mega: false });
    expect([hub.layout.voiceLog, offered(), hub.layout.view]).toEqual([false, false, 'home']);
  });
});
