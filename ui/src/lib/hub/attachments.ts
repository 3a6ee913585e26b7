// A chat's attachments: which paths show as picture thumbnails, where the page loads them from,
// and how chosen, dropped and pasted files join the draft's list.

const kImageExtensions = /\.(png|jpe?g|gif|webp|heic|tiff?|bmp)$/i;

/** A path with a picture's extension, wherever it lies (such files go through the copy step). */
export function hasImageExtension(path: string): boolean {
  return kImageExtensions.test(path);
}

/**
 * A path the composer and the transcript show as a thumbnail: a picture inside the data folder or
 * an uploads folder, which the core serves to the page. Others show as a paperclip and a name.
 */
export function isImageAttachment(path: string): boolean {
  if (!hasImageExtension(path)) return false;
  const slashed = path.replace(/\\/g, '/');
  return ['/.lumo/', '/.lumo-beta/', '/.lumo-uploads/'].some((folder) => slashed.includes(folder));
}

/** Where the page loads a picture from disk: relative to the page, so under its own prefix. */
export function imageUrl(path: string): string {
  return `asset/${encodeURIComponent(path)}`;
}

/** The last part of a path (a trailing separator skipped), for chips, titles and exports. */
export function baseName(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** The list with `more` added at its end, each path once. */
export function addPaths(list: readonly string[], more: readonly string[]): string[] {
  const out = [...list];
  for (const path of more) if (path && !out.includes(path)) out.push(path);
  return out;
}

/** The list without the paths in `gone`. */
export function removePaths(list: readonly string[], gone: readonly string[]): string[] {
  return list.filter((path) => !gone.includes(path));
}

/** The picture files among a clipboard's or a drop's items. */
export function imageFiles(files: Iterable<File> | null | undefined): File[] {
  return files ? [...files].filter((file) => file.type.startsWith('image/')) : [];
}

/** A file's bytes as Base64, the way `attach_pasted_image` takes them. */
export async function base64Of(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}

/** The local files a drop names (file:// entries of its URI list), decoded to paths. */
export function droppedPaths(uriList: string): string[] {
  const paths: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const uri = line.trim();
    if (!uri.startsWith('file://') || uri.startsWith('#')) continue;
    try {
      const url = new URL(uri);
      const path = decodeURIComponent(url.pathname);
      paths.push(/^\/[A-Za-z]:\//.test(path) ? path.slice(1).replace(/\//g, '\\') : path);
    } catch {
      // Not a URL after all: nothing to attach.
    }
  }
  return paths;
}
