// Which view a window shows, by its label: a label that names a view shows that view; every other
// label, `main` included, shows the notch bar.

export type ViewName = 'progress' | 'board' | 'hub' | 'ask' | 'review' | 'quit' | 'onboarding' | 'bubble' | 'notch';

const kViews: readonly ViewName[] = ['progress', 'board', 'hub', 'ask', 'review', 'quit', 'onboarding', 'bubble'];

export function viewForLabel(label: string): ViewName {
  return kViews.find((view) => view === label) ?? 'notch';
}

/** The notch bar does its main-window work (placement, voice, input) only in the window `main`. */
export function notchIsActive(label: string): boolean {
  return label === 'main';
}

const kTitles: Record<ViewName, string> = {
  progress: 'The progress panel',
  board: 'The tasks board',
  hub: 'The hub',
  ask: 'The question window',
  review: 'The Review window',
  quit: 'The quit window',
  onboarding: 'The set-up window',
  bubble: 'The speech bubble',
  notch: 'The notch bar',
};

/** What a window's view is called in the line a page shows about itself. */
export function viewTitle(view: ViewName): string {
  return kTitles[view];
}
