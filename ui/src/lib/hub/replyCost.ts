// What an agent's reply cost, as the agent reported it on an API connection: the usage entry that
// follows the reply (before the next request or reply) gives the chip " · <cost>" and its title.

import { money } from '../settings/agents';
import type { Entry } from './transcript';

export interface ReplyCost {
  /** "$0.42", or "<$0.01" below a cent. */
  text: string;
  /** "<in> tokens in · <out> out · <model> · as reported by <agent>", without the parts not known. */
  title: string;
}

/** A cost in US dollars as the chat shows it: as the settings show money spent. */
export function costText(usd: number): string {
  return money(usd);
}

function count(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/** The costs of the window's replies, by index into `entries`. */
export function replyCosts(entries: readonly Entry[]): Map<number, ReplyCost> {
  const out = new Map<number, ReplyCost>();
  let reply = -1;
  entries.forEach((entry, i) => {
    if (entry.parent) return;
    if (entry.kind === 'agent') reply = i;
    else if (entry.kind === 'user') reply = -1;
    else if (entry.kind === 'usage' && reply >= 0) {
      const usd = count(entry.cost_usd);
      if (!usd) return;
      const tokensIn = count(entry.tokens_in);
      const tokensOut = count(entry.tokens_out);
      const parts = [
        tokensIn !== null ? `${tokensIn.toLocaleString('en-US')} tokens in` : '',
        tokensOut !== null ? `${tokensOut.toLocaleString('en-US')} out` : '',
        typeof entry.model === 'string' ? entry.model : '',
        typeof entry.agent === 'string' && entry.agent ? `as reported by ${entry.agent}` : '',
      ].filter(Boolean);
      out.set(reply, { text: costText(usd), title: parts.join(' · ') });
      reply = -1;
    }
  });
  return out;
}
