// What the Setup & Run sheet asks the core: the project's (or a workspace's) setup and run lines,
// saving the user's own, keeping a workspace's setup file just for the user, and running a chat's
// setup again. Failures are thrown with the core's text for the sheet to show.

import { invokeCommand } from '../bridge';
import type { SetupView } from './bottomPanel';

/** The user's own setup: the script, the files copied into new workspaces and the run line. */
export interface SetupFields {
  script: string;
  files: string[];
  run: string;
}

/** The setup of project `folder`, as workspace `ws` sees it when given. */
export function readSetup(folder: string, ws: string | null): Promise<SetupView | null> {
  return invokeCommand('workspace_setup_get', ws ? { folder, ws } : { folder });
}

export function saveSetup(folder: string, fields: SetupFields): Promise<null> {
  return invokeCommand('workspace_setup_set', { folder, ...fields });
}

/** Takes workspace `ws`'s setup file out of the workspace and keeps it as the user's own. */
export function keepSetupMine(folder: string, ws: string): Promise<null> {
  return invokeCommand('setup_keep_mine', { folder, ws });
}

export function rerunSetup(folder: string, sid: string): Promise<null> {
  return invokeCommand('setup_rerun', { folder, sid });
}
