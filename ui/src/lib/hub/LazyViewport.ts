// Which transcript entries are near the view: rendered Markdown is made only for those, so a page
// of a hundred replies opens at the cost of the few on screen.

export class LazyViewport {
  #observer: IntersectionObserver | null = null;
  #callbacks = new Map<Element, () => void>();

  /** Starts watching within `root`, counting as near what lies within `margin` pixels of it. */
  start(root: Element, margin = 1200): void {
    if (typeof IntersectionObserver === 'undefined') return;
    this.#observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const callback = this.#callbacks.get(entry.target);
          this.#forget(entry.target);
          callback?.();
        }
      },
      { root, rootMargin: `${margin}px 0px` },
    );
    for (const el of this.#callbacks.keys()) this.#observer.observe(el);
  }

  /** Calls `near` once when the element first comes near the view; answers the undo function. */
  observe(el: Element, near: () => void): () => void {
    if (typeof IntersectionObserver === 'undefined') {
      near();
      return () => {};
    }
    this.#callbacks.set(el, near);
    this.#observer?.observe(el);
    return () => this.#forget(el);
  }

  stop(): void {
    this.#observer?.disconnect();
    this.#callbacks.clear();
  }

  #forget(el: Element): void {
    this.#callbacks.delete(el);
    this.#observer?.unobserve(el);
  }
}
