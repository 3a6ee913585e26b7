// The Help page's explanations, with their shortcuts in this system's words.

import { shortcutLabel } from '../input/shortcuts';

export const kReportAbout =
  "Tell us what happened — with screenshots or any files, Lumo's recent errors and, if you choose, the chat's conversation. You see everything before it's sent. It goes to the Lumo team, and we reply by email. " +
  shortcutLabel("Also from the notch's right-click, ⌘K, or Report on a chat's error.");

export const kRequestAbout =
  "Tell us what you'd like Lumo to do and what it would help you with — add screenshots or sketches if you like. Only the Lumo team sees it, and we reply by email. " +
  shortcutLabel("Also from ⌘K and What's new.");
