import { describe, expect, it } from 'vitest';
import { auraOf, shadeSample, type Aura } from './aura';
import type { Shape } from './geometry';

describe('the aura around the bar', () => {
  it.each<{ shape: Shape; wave: string; muted: boolean; voiceOn: boolean; aura: Aura }>([
    // The notch draws no aura, whatever the voice does.
    { shape: 'notch', wave: 'speaking', muted: false, voiceOn: true, aura: null },
    // Speaking wins over the muted look: the reply is heard even while the microphone is off.
    { shape: 'line', wave: 'speaking', muted: true, voiceOn: true, aura: 'speaking' },
    // Muted shows only while the voice is on; a muted microphone without a voice is no state.
    { shape: 'line', wave: 'listening', muted: true, voiceOn: true, aura: 'muted' },
    { shape: 'handle', wave: 'listening', muted: true, voiceOn: false, aura: null },
    { shape: 'line', wave: 'listening', muted: false, voiceOn: true, aura: 'listening' },
    { shape: 'handle', wave: 'thinking', muted: false, voiceOn: false, aura: 'thinking' },
    { shape: 'line', wave: 'idle', muted: false, voiceOn: true, aura: null },
  ])('$shape, $wave, muted $muted, voice $voiceOn: $aura', ({ shape, wave, muted, voiceOn, aura }) => {
    expect(auraOf(shape, wave, muted, voiceOn)).toBe(aura);
  });

  it('samples the shade around the aura, not just the rest shape, while there is one', () => {
    expect(shadeSample([70, 0, 160, 26], null)).toEqual([70, 0, 160, 26]);
    expect(shadeSample([70, 0, 160, 26], 'muted')).toEqual([52, -18, 196, 62]);
  });
});
