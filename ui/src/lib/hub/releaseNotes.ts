// The release notes bundled with the front end, one Markdown file per version.
import { notesFromBundle, type ReleaseNote } from './whatsNew';

const files = import.meta.glob<string>('../../release-notes/*.md', { query: '?raw', import: 'default', eager: true });

export const kReleaseNotes: ReleaseNote[] = notesFromBundle(files);
