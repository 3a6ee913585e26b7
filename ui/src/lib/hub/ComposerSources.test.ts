import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { AgentCommandList, kPastedImageLimit, storePastedImages } from './ComposerSources.svelte';
import { pageNotices } from './notices';

afterEach(() => {
  useBridge(null);
  for (const n of pageNotices.notices) pageNotices.dismiss(n.id);
});

describe("the agent's command list", () => {
  it('keeps only the answer for the pair shown, asks again on request, and has none after a failure', async () => {
    let calls = 0;
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'agent_commands') return null;
      calls++;
      if (args.harness === 'pi') throw new Error('no list');
      return [{ name: `${args.harness}-${calls}` }];
    });
    useBridge(client);
    const list = new AgentCommandList();
    // The answer for the first pair arrives after the second pair was asked for: it is dropped.
    const first = list.load('/p', 'claude');
    const second = list.load('/p', 'codex');
    await Promise.all([first, second]);
    expect(list.commands.map((c) => c.name)).toEqual(['codex-2']);
    expect(list.matches({ folder: '/p', harness: 'codex' })).toBe(true);
    expect(list.matches({ folder: '/p', harness: 'claude' })).toBe(false);

    await list.load('/p', 'codex');
    expect(calls).toBe(2);
    await list.load('/p', 'codex', true);
    expect(list.commands.map((c) => c.name)).toEqual(['codex-3']);

    await list.load('/p', 'pi');
    expect(list.commands).toEqual([]);
  });
});

describe('pasted pictures', () => {
  it('stores those it can and says why each other one was left out, sending none too large', async () => {
    const sent: string[] = [];
    const { client } = fakeCore((cmd, args) => {
      if (cmd !== 'attach_pasted_image') return null;
      sent.push(atob(String(args.data)));
      if (args.mime === 'image/gif') throw new Error('The pasted image is empty.');
      return `/p/.lumo-uploads/pasted/${sent.length}.png`;
    });
    useBridge(client);
    const files = [
      new File(['one'], 'a.png', { type: 'image/png' }),
      new File([''], 'b.gif', { type: 'image/gif' }),
      new File([new Uint8Array(kPastedImageLimit + 1)], 'c.png', { type: 'image/png' }),
      new File(['two'], 'd.png', { type: 'image/png' }),
    ];
    const paths = await storePastedImages(files, '/p', 's1');
    expect(paths).toEqual(['/p/.lumo-uploads/pasted/1.png', '/p/.lumo-uploads/pasted/3.png']);
    expect(sent).toEqual(['one', '', 'two']);
    expect(pageNotices.notices.map((n) => `${n.kind}: ${n.text}`)).toEqual([
      "error: Couldn't attach the pasted picture: The pasted image is empty.",
      "error: Couldn't attach the pasted picture: The pasted image is too big (over 25 MB).",
    ]);
  });
});
