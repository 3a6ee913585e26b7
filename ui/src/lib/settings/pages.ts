// The settings view's pages: which page a name shows, and the navigation column's groups, in
// their order.

export type SettingsPage =
  'account' | 'general' | 'permissions' | 'voice' | 'shortcuts' | 'agents' | 'github' | 'workspaces' | 'help';

const kPages: readonly SettingsPage[] = [
  'account',
  'general',
  'permissions',
  'voice',
  'shortcuts',
  'agents',
  'github',
  'workspaces',
  'help',
];

/** The page a name shows: the page of that name, else the Agents page. */
export function shownSettingsPage(name: string): SettingsPage {
  return kPages.find((page) => page === name) ?? 'agents';
}

export interface SettingsNavItem {
  page: SettingsPage;
  label: string;
  icon: string;
}

export interface SettingsNavGroup {
  caption: string;
  items: readonly SettingsNavItem[];
}

export const kSettingsNav: readonly SettingsNavGroup[] = [
  {
    caption: 'Personal',
    items: [
      { page: 'account', label: 'Account', icon: 'user' },
      { page: 'general', label: 'General', icon: 'settings' },
      { page: 'permissions', label: 'Permissions', icon: 'lock' },
      { page: 'voice', label: 'Voice', icon: 'mic' },
      { page: 'shortcuts', label: 'Shortcuts', icon: 'key' },
    ],
  },
  {
    caption: 'Agents & environment',
    items: [
      { page: 'agents', label: 'Agents', icon: 'bolt' },
      { page: 'github', label: 'GitHub', icon: 'github' },
      { page: 'workspaces', label: 'Workspaces', icon: 'branch' },
    ],
  },
  {
    caption: 'Help',
    items: [{ page: 'help', label: 'Help', icon: 'bug' }],
  },
];
