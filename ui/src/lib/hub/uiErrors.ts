// The hub's own failures, sent to the core: the error notices the user saw go into the error log
// (which a report attaches) and the analytics' error count; errors the page itself hit go into the
// error log. Sending is best effort: a page that can't reach the core has nowhere to report to.

import { invokeCommand } from '../bridge';

/** An error notice shown to the user. */
export function reportErrorNotice(text: string): void {
  invokeCommand('errlog_push', { source: 'ui', text }).catch(() => {});
  invokeCommand('analytics_ui_error', { place: 'hub', message: text }).catch(() => {});
}

/** An uncaught error or rejection in the page. */
export function logPageError(text: string): void {
  invokeCommand('errlog_push', { source: 'ui', text }).catch(() => {});
}
