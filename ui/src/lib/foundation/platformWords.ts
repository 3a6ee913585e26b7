// The words texts use for the system's own things (showing a file in the file manager, the bin,
// this computer, getting Git), in the set of the system the core runs on. The core names its
// system once, in the page initialisation script (`window.__LUMO_SYSTEM__`); this module alone
// turns that name into words.

export type SystemKind = 'windows' | 'linux';

export interface GitWords {
  /** The heading of a missing Git. */
  noGitTitle: string;
  noGitExplanation: string;
  /** How installing works, when the system's installer is there. */
  installHint: string;
  /** How installing works when it is not (the check's `winget` is false). */
  noInstallerHint: string;
  installLabel: string;
  chooseLabel: string;
  chooseTitle: string;
  downloadLabel: string;
  downloadUrl: string;
  /** Why an agent can't be picked while Git is missing. */
  agentNeedsGit: string;
  /** What Git is called where it is installed ("Git for Windows", "Git"). */
  name: string;
  /** Said when installing Git opened its download page instead (the check's `winget` is false). */
  pageOpened: string;
}

/** The settings pages' sentences about the system's own facilities. */
export interface SettingsWords {
  /** General → Keep agents up to date: which agents keep their Update button. */
  keepsUpdateButton: string;
  /** General → the waiting notification: where it shows, and where it is turned off. */
  notificationWhere: string;
  /** General → Open at login. */
  loginAbout: string;
  /** Permissions → Microphone. */
  micAbout: string;
  /** Voice → the talk key's explanation: where it can't hear the key, and who else may act on it. */
  talkKeyLimits: string;
}

/** What keeps the microphone from working, in the system's words. */
export interface MicWords {
  wontOpen: string;
  blockedForDevice: string;
  blockedForUser: string;
  blockedForApps: string;
  /** The short word of a microphone the system has turned off. */
  offWord: string;
}

export interface PlatformWords {
  showInFolder: string;
  bin: string;
  moveToBin: string;
  thisComputer: string;
  thisComputerTitle: string;
  /** Where the sign-in is kept between runs ("Windows' Credential Manager", "the system's keyring"). */
  vault: string;
  /** The key with the system's logo, as key labels name it ("Win", "Super"). */
  logoKey: string;
  git: GitWords;
  settings: SettingsWords;
  mic: MicWords;
}

export const kWindowsWords: PlatformWords = {
  showInFolder: 'Show in Explorer',
  bin: 'the Recycle Bin',
  moveToBin: 'Move to Recycle Bin',
  thisComputer: 'this PC',
  thisComputerTitle: 'This PC',
  vault: "Windows' Credential Manager",
  logoKey: 'Win',
  git: {
    noGitTitle: 'Lumo needs Git for Windows',
    noGitExplanation:
      "Lumo keeps a checkpoint before every turn, and Undo, workspaces, Changes, Fork and pull requests all use git. Claude Code runs its tools in Git for Windows' Git Bash too.",
    installHint:
      "Install Git for Windows opens a terminal window that installs it with winget. Windows asks you to allow Git's installer; Lumo checks again by itself when the window says it's done. If that doesn't work, download it from Git's download site.",
    noInstallerHint:
      "winget isn't on this PC, so Install Git for Windows opens Git's download site in your browser. Run Git's installer with its usual choices, then press Check again.",
    installLabel: 'Install Git for Windows',
    chooseLabel: 'Choose git.exe…',
    chooseTitle: 'Choose git.exe',
    downloadLabel: 'Download Git for Windows',
    downloadUrl: 'https://git-scm.com/download/win',
    agentNeedsGit: 'Needs Git for Windows — install it in Settings → Agents',
    name: 'Git for Windows',
    pageOpened:
      "winget isn't on this PC, so Git's download page opened in your browser. Install Git for Windows from there, then press ↻.",
  },
  settings: {
    keepsUpdateButton:
      'Agents installed with winget, or in a folder only an administrator can change, keep their Update button.',
    notificationWhere:
      "Windows shows it in the corner of the screen; you can turn Lumo's notifications off in Windows Settings → System → Notifications.",
    loginAbout:
      "Lumo starts when you sign in to Windows: the notch comes back on your last project and chat, the mic starts muted and the Hub stays closed. It's listed in Windows Settings → Apps → Startup and in Task Manager → Startup apps, where you can turn it off too.",
    micAbout:
      "Lumo listens to your voice through it. Windows lets desktop apps use the microphone unless it's turned off in Settings → Privacy & security → Microphone. Screenshots and Lumo's shortcuts need no permission on Windows.",
    talkKeyLimits:
      "It doesn't work while an administrator window is in front, and apps that use the key themselves (VirtualBox, remote-desktop apps) may react to it too.",
  },
  mic: {
    wontOpen:
      "Windows couldn't open the microphone — check it under Input in Sound settings, and close any app that holds it.",
    blockedForDevice:
      'Windows has microphone access turned off for this device. In Settings → Privacy & security → Microphone, turn on Microphone access (it may need an administrator).',
    blockedForUser:
      'Windows has microphone access turned off. In Settings → Privacy & security → Microphone, turn on Microphone access.',
    blockedForApps:
      'Windows is keeping desktop apps from the microphone. In Settings → Privacy & security → Microphone, turn on Let desktop apps access your microphone.',
    offWord: 'Off in Windows settings',
  },
};

export const kLinuxWords: PlatformWords = {
  showInFolder: 'Show in Files',
  bin: 'the Trash',
  moveToBin: 'Move to Trash',
  thisComputer: 'this computer',
  thisComputerTitle: 'This computer',
  vault: "the system's keyring",
  logoKey: 'Super',
  git: {
    noGitTitle: 'Lumo needs Git',
    noGitExplanation:
      'Lumo keeps a checkpoint before every turn, and Undo, workspaces, Changes, Fork and pull requests all use git.',
    installHint:
      "Install Git opens a terminal window that installs it with your system's package manager (for example sudo apt install git). Lumo checks again by itself when the window says it's done. If that doesn't work, Git's download page for Linux shows the command for your system.",
    noInstallerHint:
      "Lumo found no package manager it knows on this computer, so Install Git opens Git's download page for Linux in your browser. Install it the way the page shows for your system, then press Check again.",
    installLabel: 'Install Git',
    chooseLabel: 'Choose the git program…',
    chooseTitle: 'Choose the git program',
    downloadLabel: 'Download Git',
    downloadUrl: 'https://git-scm.com/download/linux',
    agentNeedsGit: 'Needs Git — install it in Settings → Agents',
    name: 'Git',
    pageOpened:
      "Lumo found no package manager it knows on this computer, so Git's download page opened in your browser. Install Git from there, then press ↻.",
  },
  settings: {
    keepsUpdateButton:
      "Agents installed with your system's package manager or Homebrew, or in a folder only an administrator can change, keep their Update button.",
    notificationWhere:
      "Your desktop shows it as a notification; you can turn Lumo's notifications off in your desktop's notification settings.",
    loginAbout:
      "Lumo starts when you log in to your desktop: the notch comes back on your last project and chat, the mic starts muted and the Hub stays closed. Its login entry is ~/.config/autostart/lumo.desktop, which your desktop's startup applications settings list too; you can turn it off there as well.",
    micAbout:
      "Lumo listens to your voice through it, as the sound server gives it; your desktop's privacy settings may turn microphone access off. Screenshots and Lumo's shortcuts need no permission here.",
    talkKeyLimits: 'Apps that use the key themselves (VirtualBox, remote-desktop apps) may react to it too.',
  },
  mic: {
    wontOpen:
      "The sound server couldn't open the microphone — check it under Input in Sound settings, and close any app that holds it.",
    blockedForDevice:
      "The system has microphone access turned off for this computer. Turn it on in your desktop's privacy settings (it may need an administrator).",
    blockedForUser:
      "The sound server won't let Lumo use the microphone. Turn on microphone access in your desktop's privacy settings.",
    blockedForApps:
      "The system is keeping apps from the microphone. Turn on microphone access in your desktop's privacy settings.",
    offWord: 'Off in system settings',
  },
};

/**
 * The system the page was told about: "linux" for Linux; "windows", and anything else (a page
 * without the core's script), for Windows, the system whose words the texts were first written in.
 */
export function systemKindOf(fromPage: unknown): SystemKind {
  return fromPage === 'linux' ? 'linux' : 'windows';
}

export function platformWords(system: SystemKind): PlatformWords {
  return system === 'linux' ? kLinuxWords : kWindowsWords;
}
