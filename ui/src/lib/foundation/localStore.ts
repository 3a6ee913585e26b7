// The window's local storage where it may be unavailable (storage turned off, its quota full): a
// read that fails gives nothing, a write that fails is dropped, and the value then lasts only as
// long as the page.

export function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Unavailable: the caller keeps the value in memory.
  }
}
