// Analytics from the windows. Every call is fire-and-forget: a failure is dropped.

import { invokeCommand } from '../bridge';

export type Props = Record<string, unknown>;

export function trackEvent(name: string, props: Props = {}): void {
  invokeCommand('analytics_track', { name, props }).catch(() => {});
}

export function trackUiAction(area: string, action: string, extra: Props = {}): void {
  trackEvent('ui_action', { ...extra, area, action });
}

export function trackUiShown(what: string, extra: Props = {}): void {
  trackEvent('ui_shown', { ...extra, what });
}
