// Talk-key forwarding: while its window has focus, a page tells the core about the talk key going
// down and up, and about the key being used in a shortcut, since the core's keyboard hook does not
// see keys that a focused window of the application takes.

import { vkMatches, virtualKey } from './keys';
import { talkKeyVks } from './talkKey';

export interface TalkKeyReport {
  vk: number;
  down: boolean;
  at: number;
}

export interface TalkKeyDeps {
  /** The configured talk key setting's `key`, or null. */
  readKey(): Promise<string | null>;
  report(report: TalkKeyReport): void;
  blur(): void;
  /** Subscribes to the core's talk-key change event; resolves to the unsubscribe function. */
  onKeyChanged(handler: () => void): Promise<() => void>;
  /** Epoch milliseconds of an event: now minus the event's age. */
  eventTime(event: Event): number;
}

export function defaultEventTime(event: Event): number {
  return Date.now() - Math.max(0, performance.now() - event.timeStamp);
}

export function forwardTalkKey(target: Window, deps: TalkKeyDeps): () => void {
  let configured: number[] = [];
  const held = new Set<number>();
  let generation = 0;

  const reload = () => {
    const mine = ++generation;
    deps.readKey().then(
      (key) => {
        if (mine === generation) configured = talkKeyVks(key);
      },
      () => {},
    );
  };

  const isTalkKey = (vk: number) => configured.some((c) => vkMatches(c, vk));
  const shortcutUse = (event: Event) => deps.report({ vk: 0, down: true, at: deps.eventTime(event) });

  const onKey = (event: KeyboardEvent) => {
    const vk = virtualKey(event.code);
    const down = event.type === 'keydown';
    if (isTalkKey(vk)) {
      if (down && event.repeat) return;
      if (down) held.add(vk);
      else held.delete(vk);
      deps.report({ vk, down, at: deps.eventTime(event) });
    } else if (down && !event.repeat && held.size > 0) {
      shortcutUse(event);
    }
  };
  const onPress = (event: Event) => {
    if (held.size > 0) shortcutUse(event);
  };
  const onBlur = () => {
    held.clear();
    deps.blur();
  };

  const capture = { capture: true };
  target.addEventListener('keydown', onKey, capture);
  target.addEventListener('keyup', onKey, capture);
  target.addEventListener('pointerdown', onPress, capture);
  target.addEventListener('wheel', onPress, { capture: true, passive: true });
  target.addEventListener('focus', reload);
  target.addEventListener('blur', onBlur);
  const unlisten = deps.onKeyChanged(reload);
  reload();

  return () => {
    target.removeEventListener('keydown', onKey, capture);
    target.removeEventListener('keyup', onKey, capture);
    target.removeEventListener('pointerdown', onPress, capture);
    target.removeEventListener('wheel', onPress, capture);
    target.removeEventListener('focus', reload);
    target.removeEventListener('blur', onBlur);
    unlisten.then(
      (off) => off(),
      () => {},
    );
  };
}
