// Exporting a chat: its rows from the core (page by page), the document made here, the file picked
// in the save dialog and written by the core (part by part); or the Markdown copied to the
// clipboard.

import { invokeCommand, type ChatExportRows } from '../bridge';
import { errorText } from '../foundation/errors';
import { saveDialog } from '../input/dialogs';
import { exportDoc, exportFileName, exportHtml, exportMarkdown, withExportExtension } from './chatExport';
import { showNotice } from './notices';

export type ExportFormat = 'md' | 'html';

/** The most of a document one call to the core carries; a longer one goes in parts. */
export const kExportPartChars = 4 * 1024 * 1024;

/** The chat's head and every row, read page by page: no reply holds a long chat whole. */
async function exportRows(folder: string, sid: string): Promise<ChatExportRows> {
  const page = await invokeCommand('chat_export_rows', { folder, sid });
  const rows = page.rows;
  for (let next = page.next; typeof next === 'number';) {
    const more = await invokeCommand('chat_export_rows', { folder, sid, from: next });
    for (const row of more.rows) rows.push(row);
    next = more.next;
  }
  return { meta: page.meta, rows };
}

/** Where `text` may be cut before `at` without parting a surrogate pair. */
function cutAt(text: string, at: number): number {
  if (at >= text.length) return text.length;
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff ? at - 1 : at;
}

/** Has the core write `body` to `path`, in parts of at most `partChars` each. */
export async function saveExport(path: string, body: string, partChars = kExportPartChars): Promise<void> {
  let start = 0;
  for (;;) {
    let end = cutAt(body, start + partChars);
    if (end <= start) end = Math.min(body.length, start + 2); // a part of one character: the pair whole
    const more = end < body.length;
    await invokeCommand('chat_export_save', {
      path,
      body: body.slice(start, end),
      ...(start > 0 ? { continues: true } : {}),
      ...(more ? { more } : {}),
    });
    if (!more) return;
    start = end;
  }
}

async function documentOf(
  folder: string,
  sid: string,
): Promise<{ title: string; saveFolder: string; md: () => string; html: () => string }> {
  const { meta, rows } = await exportRows(folder, sid);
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
    await saveExport(path, format === 'html' ? doc.html() : doc.md());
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
