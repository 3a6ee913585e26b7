// The files of a report or request form: chosen in the file picker, dropped on the form or
// pasted into it. Every path the user adds is named to the core, which sends no other file.

import { invokeCommand } from '../bridge';
import { openDialog } from '../input/dialogs';
import { base64Of, droppedPaths, imageFiles } from '../hub/attachments';
import { kMaxFiles, mergePaths } from './reportText';
import { errorText } from '../foundation/errors';

export class ReportFiles {
  paths = $state.raw<string[]>([]);
  error = $state('');

  constructor(initial: string[] = []) {
    this.paths = initial.slice(0, kMaxFiles);
  }

  get full(): boolean {
    return this.paths.length >= kMaxFiles;
  }

  /** Paths the user chose (the picker, a drop): named to the core, then listed. */
  async add(paths: readonly string[]): Promise<void> {
    if (!paths.length) return;
    try {
      await invokeCommand('report_files_add', { paths: [...paths] });
      this.paths = mergePaths(this.paths, paths);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  remove(path: string): void {
    this.paths = this.paths.filter((p) => p !== path);
  }

  async pick(title: string): Promise<void> {
    try {
      const chosen = await openDialog({ title, multiple: true });
      const list = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      await this.add(list);
    } catch (error) {
      this.error = errorText(error);
    }
  }

  async drop(event: DragEvent): Promise<void> {
    const data = event.dataTransfer;
    if (!data) return;
    event.preventDefault();
    const paths = droppedPaths(data.getData('text/uri-list'));
    if (paths.length) await this.add(paths);
    else await this.pasteImages(imageFiles(data.files));
  }

  /** Pasted pictures are kept in the reports folder by the core; the paste is not inserted as text. */
  async paste(event: ClipboardEvent): Promise<void> {
    const pictures = imageFiles(event.clipboardData?.files);
    if (!pictures.length) return;
    event.preventDefault();
    await this.pasteImages(pictures);
  }

  private async pasteImages(pictures: File[]): Promise<void> {
    for (const file of pictures) {
      try {
        const path = await invokeCommand('report_paste', { data: await base64Of(file), mime: file.type });
        this.paths = mergePaths(this.paths, [path]);
      } catch (error) {
        this.error = errorText(error);
      }
    }
  }
}
