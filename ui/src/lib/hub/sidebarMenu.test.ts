import { expect, test } from 'vitest';
import { MenuReopenGuard } from './sidebarMenu';

test("a press that closed a row's menu does not open it again; another row, or later, opens", () => {
  const guard = new MenuReopenGuard();
  expect(guard.mayOpen('chat:a', 0)).toBe(true);
  guard.closed('chat:a', 1000);
  const cases: [string, number, boolean][] = [
    ['chat:a', 1010, false],
    ['chat:a', 1399, false],
    ['chat:a', 1400, true],
    ['chat:b', 1010, true],
  ];
  for (const [key, at, opens] of cases) expect(guard.mayOpen(key, at), `${key} at ${at}`).toBe(opens);
});
