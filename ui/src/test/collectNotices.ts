// The notices a test's step shows: the test files share their worker's page, so a notice an
// earlier file left up is dismissed first and not counted.
import { dismissNotice, pageNotices, subscribeNotices } from '../lib/hub/notices';

/** The texts of the notices shown until `stop`, each dismissed as it shows. */
export function collectNotices(): { texts: string[]; stop: () => void } {
  for (const notice of pageNotices.notices) dismissNotice(notice.id);
  const texts: string[] = [];
  const stop = subscribeNotices((list) => {
    for (const notice of list) {
      texts.push(notice.text);
      dismissNotice(notice.id);
    }
  });
  return { texts, stop };
}
