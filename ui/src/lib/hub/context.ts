// The context meter's arithmetic: how full the chat's context window is, and token figures as the
// meter writes them.

export type ContextLevel = 'ok' | 'warn' | 'full';

export interface ContextFigure {
  used?: number;
  size?: number;
  at?: number;
}

export function contextShare(ctx: ContextFigure): number {
  const size = ctx.size ?? 0;
  return size > 0 ? Math.min(100, ((ctx.used ?? 0) / size) * 100) : 0;
}

export function contextLevel(share: number): ContextLevel {
  return share >= 90 ? 'full' : share >= 70 ? 'warn' : 'ok';
}

/** A share as the meter writes it: "<1" below 1 % with something used, else rounded. */
export function shareText(share: number, used: number): string {
  return share < 1 && used > 0 ? '<1' : String(Math.round(share));
}

function trimmed(value: number, decimals: number): string {
  return value.toFixed(decimals).replace(/\.?0+$/, '');
}

/** Token counts: "1.5M", "250k", "1.2k", "950". */
export function tokenFigure(n: number): string {
  if (n >= 1_000_000) return `${trimmed(n / 1_000_000, 2)}M`;
  if (n >= 100_000) return `${Math.round(n / 1000)}k`;
  if (n >= 1000) return `${trimmed(n / 1000, 1)}k`;
  return String(n);
}

/** The ring's title: "Context <share>% · <used> of <size>". */
export function contextTitle(ctx: ContextFigure): string {
  const used = ctx.used ?? 0;
  return `Context ${shareText(contextShare(ctx), used)}% · ${tokenFigure(used)} of ${tokenFigure(ctx.size ?? 0)}`;
}

/** Minutes since a time, as the panel writes them. */
export function agoText(at: number, now: number): string {
  const minutes = Math.floor((now - at) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} h ago`;
  return `${Math.floor(minutes / 1440)} d ago`;
}

/** A plan-usage window as the core reports it: the share used and when it resets (Unix ms). */
export interface UsageWindow {
  pct: number;
  resets_at?: number | null;
}

/** A login's plan-usage windows, as the context panel and the Agents page's usage bars read them. */
export interface PlanLimits {
  five_hour?: UsageWindow | null;
  seven_day?: UsageWindow | null;
  month?: UsageWindow | null;
}

/** A row of the panel's "Plan limits". */
export interface PlanRow {
  label: string;
  share: number;
  level: ContextLevel;
  resets: string;
}

const kPlanWindows = [
  ['five_hour', '5-hour'],
  ['seven_day', 'Weekly'],
  ['month', 'Monthly'],
] as const;

/**
 * The plan's current windows, as the panel lists them: a window whose reset time has passed is
 * gone. A reset less than 20 hours away reads as the time of day, a later one with its weekday.
 */
export function planRows(limits: PlanLimits | null | undefined, now: number): PlanRow[] {
  const rows: PlanRow[] = [];
  for (const [key, label] of kPlanWindows) {
    const window = limits?.[key];
    if (!window || typeof window.pct !== 'number') continue;
    const at = window.resets_at ?? null;
    if (at !== null && at <= now) continue;
    const share = Math.min(100, Math.max(0, window.pct));
    let resets = '';
    if (at !== null) {
      const date = new Date(at);
      const time = `${date.getHours()}:${String(date.getMinutes()).padStart(2, '0')}`;
      resets =
        at - now < 20 * 3_600_000
          ? `resets ${time}`
          : `resets ${date.toLocaleDateString('en-US', { weekday: 'short' })} ${time}`;
    }
    rows.push({ label, share, level: contextLevel(share), resets });
  }
  return rows;
}
