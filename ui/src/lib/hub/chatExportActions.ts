// Exporting a chat: the file picked in the save dialog, the reading copy made and written there by
// the core (which tells how far it is as it goes); or the Markdown copied to the clipboard.

import { invokeCommand, listenWindow } from '../bridge';
import { errorText } from '../foundation/errors';
import { saveDialog } from '../input/dialogs';
import { exportFileName, withExportExtension } from './chatExport';
import { dismissNotice, showNotice } from './notices';

export type ExportFormat = 'md' | 'html';

/** What the core tells of an export under way: `done` of `total` bytes of its reading. */
export interface ExportProgress {
  path: string;
  done: number;
  total: number;
}

/** The chat as the Markdown of its export (the problem report sends it). */
export async function chatMarkdown(folder: string, sid: string): Promise<string> {
  return invokeCommand('chat_export_markdown', { folder, sid });
}

/** The notice of a long export: shown once it runs a while, its figure moving in steps of 10%. */
function progressNotices(path: string): { onProgress: (p: ExportProgress) => void; end: () => void } {
  let shown: number | null = null;
  let step = -1;
  const name = path.split(/[\\/]/).pop();
  return {
    onProgress: (p) => {
      if (p.path !== path || p.total <= 0 || p.done >= p.total) return;
      const now = Math.floor((p.done / p.total) * 10);
      if (now === step) return;
      step = now;
      if (shown !== null) dismissNotice(shown);
      shown = showNotice(`Exporting ${name}… ${now * 10}%`, 'info');
    },
    end: () => {
      if (shown !== null) dismissNotice(shown);
      shown = null;
    },
  };
}

/** Exports the chat to a file the user picks; the outcome shows as a notice. */
export async function exportChat(folder: string, sid: string, format: ExportFormat): Promise<void> {
  try {
    const { meta } = await invokeCommand('chat_export_rows', { folder, sid, head: true });
    const name = exportFileName(meta.title.trim() || 'Chat', format, Date.now());
    const saveFolder = meta.save_folder || meta.home;
    const picked = await saveDialog({
      title: format === 'html' ? 'Export as web page' : 'Export as Markdown',
      filters: [
        format === 'html' ? { name: 'Web page', extensions: ['html'] } : { name: 'Markdown', extensions: ['md'] },
      ],
      // A folder that is there: the core names Downloads only when the home has one.
      ...(saveFolder ? { defaultPath: `${saveFolder.replace(/[\\/]+$/, '')}/${name}` } : {}),
    });
    if (!picked) return;
    const path = withExportExtension(picked, format);
    const notices = progressNotices(path);
    const stop = await listenWindow<ExportProgress>('lumo://chat-export-progress', (e) => notices.onProgress(e.payload));
    try {
      await invokeCommand('chat_export', { folder, sid, path, format });
    } finally {
      stop();
      notices.end();
    }
    showNotice(`Saved ${path.split(/[\\/]/).pop()}`, 'info');
  } catch (error) {
    showNotice(errorText(error));
  }
}

/** Copies the chat's Markdown to the clipboard. */
export async function copyChatAsMarkdown(folder: string, sid: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(await chatMarkdown(folder, sid));
    showNotice('Copied the chat as Markdown', 'info');
  } catch (error) {
    showNotice(`Couldn't copy the chat: ${errorText(error)}`);
  }
}
