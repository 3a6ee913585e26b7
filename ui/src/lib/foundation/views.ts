// Which view a window shows, by its label. The first matching row wins; every other label,
// `main` included, shows the notch bar.

export type ViewName = 'progress' | 'board' | 'hub' | 'ask' | 'review' | 'quit' | 'onboarding' | 'bubble' | 'notch';

const kViews: readonly (readonly [label: string, view: ViewName])[] = [
  ['progress', 'progress'],
  ['board', 'board'],
  ['hub', 'hub'],
  ['ask', 'ask'],
  ['review', 'review'],
  ['quit', 'quit'],
  ['onboarding', 'onboarding'],
  ['bubble', 'bubble'],
];

export function viewForLabel(label: string): ViewName {
  for (const [name, view] of kViews) if (name === label) return view;
  return 'notch';
}

/** The notch bar does its main-window work (placement, voice, input) only in the window `main`. */
export function notchIsActive(label: string): boolean {
  return label === 'main';
}
