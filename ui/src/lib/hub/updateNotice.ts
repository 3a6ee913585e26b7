// What the hub's update notice says for the state of the application's own update: nothing
// while there is nothing to tell, a line while a newer build downloads, and a restart offer once
// it is ready.
import type { UpdateState } from '../bridge';

export interface UpdateNoticeText {
  text: string;
  restart: boolean;
  error: boolean;
}

export function updateNotice(state: UpdateState | null): UpdateNoticeText | null {
  if (!state) return null;
  const version = state.version ? ` ${state.version}` : '';
  switch (state.state) {
    case 'downloading':
      return { text: `Downloading Lumo${version}…`, restart: false, error: false };
    case 'ready':
      return { text: `Lumo${version} is ready to install.`, restart: true, error: false };
    case 'error':
      return state.required || state.version
        ? { text: state.error ?? "The update didn't download.", restart: false, error: true }
        : null;
    default:
      return state.required
        ? { text: 'This version of Lumo is no longer supported. Looking for an update…', restart: false, error: true }
        : null;
  }
}
