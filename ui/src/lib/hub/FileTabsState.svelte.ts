// The file tabs of every workspace, as the window keeps them in its local storage: every change is
// stored at once, so the tabs outlive the window.

import { readLocal, writeLocal } from '../foundation/localStore';
import {
  closeFileTab,
  fileTabsText,
  keepFileTab,
  kFileTabsKey,
  kNoTabs,
  openFileTab,
  readFileTabs,
  removeUnder,
  renameUnder,
  replaceOpenTab,
  type AllFileTabs,
  type WorkspaceTabs,
} from './fileTabs';

export class FileTabsState {
  all = $state.raw<AllFileTabs>(readFileTabs(readLocal(kFileTabsKey)));

  of(key: string): WorkspaceTabs {
    return this.all[key] ?? kNoTabs;
  }

  open(key: string, path: string, keep: boolean): WorkspaceTabs {
    return this.#set(key, openFileTab(this.of(key), path, keep));
  }

  keep(key: string, path: string): WorkspaceTabs {
    return this.#set(key, keepFileTab(this.of(key), path));
  }

  close(key: string, path: string): WorkspaceTabs {
    return this.#set(key, closeFileTab(this.of(key), path));
  }

  /** A file or folder of the workspace renamed: the tabs under it move along. */
  rename(key: string, from: string, to: string): WorkspaceTabs {
    return this.#set(key, renameUnder(this.of(key), from, to));
  }

  /** A file or folder of the workspace deleted: the tabs under it close. */
  remove(key: string, gone: string): WorkspaceTabs {
    return this.#set(key, removeUnder(this.of(key), gone));
  }

  /** The open tab shows `path` in its place (stepping to the next changed file). */
  replace(key: string, path: string): WorkspaceTabs {
    return this.#set(key, replaceOpenTab(this.of(key), path));
  }

  /** No file of the workspace shows; its tabs stay. */
  leave(key: string): WorkspaceTabs {
    const ws = this.of(key);
    return ws.on === null ? ws : this.#set(key, { ...ws, on: null });
  }

  #set(key: string, ws: WorkspaceTabs): WorkspaceTabs {
    if (ws === this.of(key)) return ws;
    const all = { ...this.all, [key]: ws };
    if (!ws.tabs.length) delete all[key];
    this.all = all;
    writeLocal(kFileTabsKey, fileTabsText(all));
    return ws;
  }
}
