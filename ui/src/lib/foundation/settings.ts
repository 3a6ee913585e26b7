// The user's settings as the core keeps them: read whole, written one key at a time. Views read
// them when they mount and follow the core's change events afterwards.

import { invokeCommand, type Settings } from '../bridge';

export function readSettings(): Promise<Settings> {
  return invokeCommand('lumo_config_get');
}

export function writeSetting(key: string, value: unknown): Promise<null> {
  return invokeCommand('lumo_config_set', { key, value });
}
