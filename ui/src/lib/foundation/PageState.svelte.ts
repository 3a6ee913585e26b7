// What every view of a page shares: its window label, the product name and the words for the
// system's own things. One instance per page, handed to the views through the component context.

import { createContext } from 'svelte';
import type { PlatformWords } from './platformWords';
import { kFallbackProduct } from './productName';

export class PageState {
  readonly label: string;
  readonly words: PlatformWords;
  product = $state(kFallbackProduct);

  constructor(label: string, product: string, words: PlatformWords) {
    this.label = label;
    this.product = product;
    this.words = words;
  }
}

export const [getPageState, setPageState] = createContext<PageState>();
