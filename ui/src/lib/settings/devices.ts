// The Voice page's microphone and speaker menus: a device's label, the menu button's text, and
// finding a chosen device again after the list changed (an old choice stored by its label).

export interface AudioDeviceList {
  inputs: string[];
  outputs: string[];
  default_input?: string | null;
  default_output?: string | null;
  labels?: Record<string, string>;
}

/** A device's label: its entry in the list's labels, else the stored name for the chosen one, else its id. */
export function deviceLabel(list: AudioDeviceList | null, id: string, storedName = ''): string {
  return list?.labels?.[id] ?? (storedName || id);
}

/** The menu button's text for the chosen device (empty for the system default). */
export function deviceButtonText(
  list: AudioDeviceList | null,
  ids: readonly string[],
  chosen: string,
  storedName: string,
  defaultName: string | null | undefined,
): string {
  if (chosen === '') return defaultName ? 'System default (' + defaultName + ')' : 'System default';
  const label = deviceLabel(list, chosen, storedName);
  return ids.includes(chosen) ? label : label + ' · not connected';
}

// A label without what the device list adds to tell devices apart: a trailing " · <kind>" and a
// trailing " (<number>)".
function bareLabel(label: string): string {
  return label.replace(/ \(\d+\)$/, '').replace(/ · [^·]*$/, '');
}

export interface DeviceMatch {
  /** The device that becomes the choice, when the chosen id is missing but its label names one. */
  id?: string;
  /** The label to store, when it differs from the stored name. */
  name?: string;
}

/**
 * What a new device list means for a choice: a chosen id missing from the list is compared with
 * the labels (exactly one device whose label, or bare label, equals it becomes the choice); a
 * present device whose label differs from the stored name refreshes the name.
 */
export function matchChosenDevice(
  list: AudioDeviceList,
  ids: readonly string[],
  chosen: string,
  storedName: string,
): DeviceMatch {
  if (chosen === '') return {};
  if (ids.includes(chosen)) {
    const label = deviceLabel(list, chosen);
    return label !== storedName ? { name: label } : {};
  }
  const found = ids.filter((id) => {
    const label = deviceLabel(list, id);
    return label === chosen || bareLabel(label) === chosen;
  });
  const [only] = found;
  if (found.length !== 1 || only === undefined) return {};
  return { id: only, name: deviceLabel(list, only) };
}
