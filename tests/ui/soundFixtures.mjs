// A private PulseAudio for the browser tests, kept off any session bus (whose one PulseAudio name
// another daemon may hold): with one speaker and one microphone, so the device menus list real
// devices, or with the speaker alone, a computer without a microphone.

import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './fakeBackend.mjs';

const kSpeaker = `load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk rate=48000 channels=2 sink_properties="device.description=TestSpeaker device.bus=pci device.form_factor=internal"
set-default-sink spk
`;

const kMicrophone = `load-module module-null-sink sink_name=micfeed rate=16000 channels=1 format=s16le sink_properties=device.description=MicFeed
load-module module-remap-source master=micfeed.monitor source_name=vmic source_properties="device.description=VirtualMic device.bus=usb device.form_factor=headset"
set-default-source vmic
`;

/** Starts the sound server; `microphone` false leaves the microphone out. Answers its address and `stop`. */
export async function startSoundServer({ microphone = true } = {}) {
  const runtime = mkdtempSync(path.join(os.tmpdir(), 'lumo-ui-sound-'));
  chmodSync(runtime, 0o700);
  writeFileSync(path.join(runtime, 'devices.pa'), kSpeaker + (microphone ? kMicrophone : ''));
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: runtime,
    HOME: runtime,
    PULSE_SERVER: `unix:${path.join(runtime, 'pulse', 'native')}`,
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(runtime, 'no-session-bus')}`,
  };
  const daemon = spawn('pulseaudio', ['-n', '-F', path.join(runtime, 'devices.pa'), '--daemonize=no', '--exit-idle-time=-1'], {
    env,
    stdio: 'ignore',
  });
  await waitFor('the private PulseAudio', () => {
    try {
      execFileSync('pactl', ['info'], { env, stdio: 'ignore', timeout: 5000 });
      return true;
    } catch {
      return false;
    }
  });
  return {
    server: env.PULSE_SERVER,
    stop() {
      daemon.kill('SIGKILL');
      rmSync(runtime, { recursive: true, force: true });
    },
  };
}
