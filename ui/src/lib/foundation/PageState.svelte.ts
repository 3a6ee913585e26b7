// What every view of a page shares: its window label and the product name. One instance per page,
// handed to the views through the component context.

import { createContext } from 'svelte';
import { kFallbackProduct } from './productName';

export class PageState {
  readonly label: string;
  product = $state(kFallbackProduct);

  constructor(label: string, product: string) {
    this.label = label;
    this.product = product;
  }
}

export const [getPageState, setPageState] = createContext<PageState>();
