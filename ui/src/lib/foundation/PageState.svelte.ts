// What every view of a page shares: its window label, the product name, the words for the
// system's own things and whether the page shows in a browser (`lumo --headless`) rather than in a
// window of Lumo's own. One instance per page, handed to the views through the component context.

import { createContext } from 'svelte';
import type { PlatformWords } from './platformWords';
import { kFallbackProduct } from './productName';

export class PageState {
  readonly label: string;
  readonly words: PlatformWords;
  /** In a browser nothing of Lumo's is on the desktop: no Line at the top of the screen. */
  readonly inBrowser: boolean;
  product = $state(kFallbackProduct);

  constructor(label: string, product: string, words: PlatformWords, inBrowser = false) {
    this.label = label;
    this.product = product;
    this.words = words;
    this.inBrowser = inBrowser;
  }
}

export const [getPageState, setPageState] = createContext<PageState>();
