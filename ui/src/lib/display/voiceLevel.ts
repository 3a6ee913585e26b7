// The microphone level as the windows draw it: polled, smoothed, and turned into the wave's state
// and the mute button's text.

export const kLevelPollMs = 33;
export const kHeardLevel = 0.06;

/** One smoothing step towards the scaled level: quick to rise, slow to fall. */
export function smoothLevel(previous: number, level: number): number {
  const target = Math.min(1, Math.max(0, level) * 5);
  const rate = target > previous ? 0.45 : 0.12;
  return previous + (target - previous) * rate;
}

export function userHeard(smoothed: number): boolean {
  return smoothed > kHeardLevel;
}

export interface MicState {
  gateHears: boolean;
  muted: boolean;
  talkKeyHeld: boolean;
}

/** The microphone hears the user when the speech gate hears and the microphone is open. */
export function micHearsUser(state: MicState): boolean {
  return state.gateHears && (!state.muted || state.talkKeyHeld);
}

export function waveState(state: MicState, voiceState: string | null | undefined): string {
  if (micHearsUser(state)) return 'listening';
  return voiceState || 'idle';
}

export function mutedLook(state: MicState): boolean {
  return state.muted && !micHearsUser(state);
}

export function muteButtonText(muted: boolean): string {
  return muted ? 'Unmute microphone' : 'Mute microphone';
}
