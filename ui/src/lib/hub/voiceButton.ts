// The composer's voice button as plain data: its mode from the voice's state and the account, its
// title, the wave it shows, the box's placeholder, and whether the voice log is switched on.

import type { FnKeyStatus, VoiceStatus } from '../bridge/commands';

export type VoiceButtonMode = 'signedout' | 'off' | 'muted' | 'elsewhere' | 'here';
export type VoicePhase = 'idle' | 'listening' | 'thinking' | 'speaking';
/** The composer's glow while the voice is on its chat. */
export type VoiceGlow = 'talk' | 'think' | 'speak' | 'quiet';

/** What the hub knows of the voice: `voice_status`, `mic_muted`, and the account (none while unknown). */
export interface HubVoiceFacts {
  status: VoiceStatus | null;
  muted: boolean;
  signedIn: boolean | null;
}

/** The voice button's mode for the chat `sid`. */
export function voiceButtonMode(facts: HubVoiceFacts, sid: string | null): VoiceButtonMode {
  const status = facts.status;
  if (facts.signedIn === false) return 'signedout';
  if (!status?.live || status.down) return 'off';
  if (facts.muted) return 'muted';
  if (!status.router && status.focused && status.focused !== sid) return 'elsewhere';
  return 'here';
}

/** The button's title; `elsewhere` names the chat the voice listens to (`focusedTitle`). */
export function voiceButtonTitle(mode: VoiceButtonMode, focusedTitle: string | null | undefined): string {
  switch (mode) {
    case 'signedout':
      return 'Sign in to use voice (Settings → Account)';
    case 'off':
      return 'Start voice';
    case 'muted':
      return 'Unmute — talk to this chat';
    case 'elsewhere':
      return `Voice is on ${focusedTitle || 'another chat'} — click to bring it here`;
    case 'here':
      return 'Mute';
  }
}

/** The composer's own addition: with only attachments in the box they go with the spoken request. */
export function composerVoiceTitle(title: string, text: string, paths: readonly string[]): string {
  return text.trim() === '' && paths.length ? `${title} — the attachments go with your request to this chat` : title;
}

/** The `lumo://wave` payload as a phase; anything else is idle. */
export function phaseOf(payload: unknown): VoicePhase {
  return payload === 'listening' || payload === 'thinking' || payload === 'speaking' ? payload : 'idle';
}

/** The button's wave: the voice's phase only while it talks to this chat, `muted` when muted. */
export function voiceWave(mode: VoiceButtonMode, phase: VoicePhase): VoicePhase | 'muted' | 'off' {
  if (mode === 'here') return phase;
  return mode === 'muted' ? 'muted' : 'off';
}

const kGlows: Record<VoicePhase, VoiceGlow> = {
  listening: 'talk',
  thinking: 'think',
  speaking: 'speak',
  idle: 'quiet',
};

/** The composer's glow: the voice's phase while the voice is on this chat, else none. */
export function voiceGlow(mode: VoiceButtonMode, phase: VoicePhase): VoiceGlow | null {
  return mode === 'here' ? kGlows[phase] : null;
}

/** The message box's placeholder for the chat's agent. */
export function composerPlaceholder(mode: VoiceButtonMode, agent: string, talkKey: FnKeyStatus | null): string {
  if (mode === 'here') return `Just talk, or message ${agent}…`;
  if (mode === 'muted' && talkKey?.armed)
    return `Hold ${talkKey.key_label || 'Right Ctrl'} to talk, or message ${agent}…`;
  return `Talk to Lumo, or message ${agent}…`;
}

/** The title of the chat `sid` among the projects' chats; none when it is not listed or untitled. */
export function chatTitleIn(
  tree: Readonly<Record<string, { sessions: readonly { id: string; title?: string | null }[] }>>,
  sid: string | null | undefined,
): string | null {
  if (!sid) return null;
  for (const project of Object.values(tree)) {
    const chat = project.sessions.find((s) => s.id === sid);
    if (chat) return chat.title || null;
  }
  return null;
}

/** Any of the voice modes that keep one voice for all chats switches the voice log on. */
export function voiceLogOn(settings: Readonly<Record<string, unknown>>): boolean {
  return settings.voice_super === true || settings.voice_super_plus === true || settings.voice_mega === true;
}
