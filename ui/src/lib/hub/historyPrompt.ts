// The project history prompt's rules: what the core says of a folder without git, when the typed
// name and e-mail are enough to turn history on, and what the first version leaves out.
export interface HistoryStatus {
  git: boolean;
  refuse: string | null;
  needs_name: boolean;
  needs_email: boolean;
  name_guess: string;
  has_gitignore: boolean;
  left_out: string[];
  no_ask: boolean;
}

/** A non-empty part without spaces or at signs, an at sign, and a domain with a dot inside it. */
export function isEmailLike(text: string): boolean {
  const match = /^([^\s@]+)@([^\s@]+)$/.exec(text.trim());
  if (!match) return false;
  // A dot that is neither the domain's first nor its last character.
  return match[2]!.slice(1, -1).includes('.');
}

export function canTurnOn(status: HistoryStatus | null, name: string, email: string): boolean {
  if (!status || status.refuse) return false;
  if (status.needs_name && !name.trim()) return false;
  if (status.needs_email && !isEmailLike(email)) return false;
  return true;
}

/** The words after the promise of a first version: the own `.gitignore`, or what is left out. */
export function keptText(status: HistoryStatus): string {
  if (status.has_gitignore) return ' Your .gitignore is used as it is.';
  if (status.left_out.length) return ` Left out: ${status.left_out.join(', ')}.`;
  return '';
}

/** The hub offers history only for a folder it may: not a repository, not refused, not declined. */
export function worthOffering(status: HistoryStatus): boolean {
  return !status.git && !status.refuse && !status.no_ask;
}
