// Exporting a chat: its rows from the core, the document made here, the file picked in the save
// dialog and written by the core; or the Markdown copied to the clipboard.

import { invokeCommand } from '../bridge';
import { errorText } from '../foundation/errors';
import { saveDialog } from '../input/dialogs';
import { exportDoc, exportFileName, exportHtml, exportMarkdown, withExportExtension } from './chatExport';
import { showNotice } from './notices';

export type ExportFormat = 'md' | 'html';

async function documentOf(
  folder: string,
  sid: string,
): Promise<{ title: string; saveFolder: string; md: () => string; html: () => string }> {
  const { meta, rows } = await invokeCommand('chat_export_rows', { folder, sid });
  const doc = exportDoc(rows, meta);
  const now = Date.now();
  return {
    title: doc.title,
    saveFolder: meta.save_folder || meta.home,
    md: () => exportMarkdown(doc, now),
    html: () => exportHtml(doc, now),
  };
}

/** The chat as the Markdown of its export (the problem report sends it). */
export async function chatMarkdown(folder: string, sid: string): Promise<string> {
  return (await documentOf(folder, sid)).md();
}

/** Exports the chat to a file the user picks; the outcome shows as a notice. */
export async function exportChat(folder: string, sid: string, format: ExportFormat): Promise<void> {
  try {
    const doc = await documentOf(folder, sid);
    const name = exportFileName(doc.title, format, Date.now());
    const picked = await saveDialog({
      title: format === 'html' ? 'Export as web page' : 'Export as Markdown',
      filters: [
        format === 'html' ? { name: 'Web page', extensions: ['html'] } : { name: 'Markdown', extensions: ['md'] },
      ],
      // A folder that is there: the core names Downloads only when the home has one.
      ...(doc.saveFolder ? { defaultPath: `${doc.saveFolder.replace(/[\\/]+$/, '')}/${name}` } : {}),
    });
    if (!picked) return;
    const path = withExportExtension(picked, format);
    await invokeCommand('chat_export_save', { path, body: format === 'html' ? doc.html() : doc.md() });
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
