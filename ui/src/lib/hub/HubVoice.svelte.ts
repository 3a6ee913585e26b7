// The hub's view of the voice: the live voice's state and the microphone's mute, the voice's phase,
// the Lumo account and the talk key, and what the composer's voice button does when pressed.

import { emit, invokeCommand } from '../bridge';
import type { FnKeyStatus, VoiceStatus } from '../bridge/commands';
import { phaseOf, voiceButtonMode, type VoiceButtonMode, type VoicePhase } from './voiceButton';

/** What pressing the button needs of the hub beyond the voice. */
export interface VoicePressParts {
  /** Shows the settings at the account page. */
  openAccount: () => void;
}

export class HubVoice {
  status = $state.raw<VoiceStatus | null>(null);
  muted = $state(false);
  phase = $state<VoicePhase>('idle');
  /** Whether the user is signed in to Lumo; none until the account state is known. */
  signedIn = $state<boolean | null>(null);
  talkKey = $state.raw<FnKeyStatus | null>(null);

  /** The voice's state again; when it can't be read the voice counts as off and unmuted. */
  async read(): Promise<void> {
    try {
      const [status, muted] = await Promise.all([invokeCommand('voice_status'), invokeCommand('mic_muted')]);
      this.status = status;
      this.muted = muted === true;
    } catch (error) {
      console.warn('[hub] voice_status', error);
      this.status = null;
      this.muted = false;
    }
  }

  async readAccount(): Promise<void> {
    try {
      this.onAccount(await invokeCommand('lumo_account_status'));
    } catch (error) {
      console.warn('[hub] lumo_account_status', error);
    }
  }

  /** `lumo_account_status`'s answer or a `lumo://account-changed` payload. */
  onAccount(status: unknown): void {
    const signedIn = (status as { signed_in?: unknown } | null)?.signed_in;
    if (typeof signedIn === 'boolean') this.signedIn = signedIn;
  }

  async readTalkKey(): Promise<void> {
    try {
      this.talkKey = await invokeCommand('fn_key_status');
    } catch (error) {
      console.warn('[hub] fn_key_status', error);
    }
  }

  onWave(payload: unknown): void {
    this.phase = phaseOf(payload);
  }

  modeFor(sid: string | null): VoiceButtonMode {
    return voiceButtonMode({ status: this.status, muted: this.muted, signedIn: this.signedIn }, sid);
  }

  /**
   * The voice button on the chat `sid` of `folder`: mutes the voice talking to it, or brings the
   * voice to it (starting it when off) and unmutes. Failures are logged; the caller refreshes.
   */
  async press(folder: string, sid: string, parts: VoicePressParts): Promise<void> {
    const mode = this.modeFor(sid);
    const status = this.status;
    try {
      if (mode === 'signedout') return parts.openAccount();
      if (mode === 'here') {
        await invokeCommand('mic_set_muted', { muted: true });
        return;
      }
      if (mode === 'off') await emit('lumo://open-project', { folder, quiet: true });
      else if (!status?.router && status?.focused !== sid) await invokeCommand('session_open', { folder, sid });
      await invokeCommand('mic_set_muted', { muted: false });
      if (status?.router) await invokeCommand('voice_chat_note', { folder, sid });
    } catch (error) {
      console.warn('[hub] voice button', error);
    }
  }
}
