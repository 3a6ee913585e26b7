// The picture viewer of the open chat: which pictures it shows and which one is in front. The
// composer's thumbnails and the transcript's open it; the chat view draws it.
import { createContext } from 'svelte';

export class ImageViewerState {
  shown = $state.raw<{ paths: string[]; index: number } | null>(null);

  open(paths: readonly string[], index: number): void {
    if (!paths.length) return;
    this.shown = { paths: [...paths], index: Math.min(Math.max(0, index), paths.length - 1) };
  }

  /** Moves by `step` pictures, wrapping around. */
  step(step: number): void {
    const shown = this.shown;
    if (!shown) return;
    const count = shown.paths.length;
    this.shown = { ...shown, index: (((shown.index + step) % count) + count) % count };
  }

  close(): void {
    this.shown = null;
  }
}

export const [getImageViewer, setImageViewer] = createContext<ImageViewerState>();
