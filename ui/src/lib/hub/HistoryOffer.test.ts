import { afterEach, describe, expect, it } from 'vitest';
import { useBridge } from '../bridge';
import { fakeCore } from '../../test/FakeSocket';
import { HistoryOffer, historyCardShown } from './HistoryOffer.svelte';
import type { HistoryStatus } from './historyPrompt';

afterEach(() => useBridge(null));

const plain: HistoryStatus = {
  git: false,
  refuse: null,
  needs_name: false,
  needs_email: false,
  name_guess: '',
  has_gitignore: false,
  left_out: [],
  no_ask: false,
};

describe('the history card', () => {
  it.each<[string, boolean | undefined, HistoryStatus | undefined, boolean]>([
    ['a folder without git whose status is known', false, plain, true],
    ['before the status is known', false, undefined, false],
    ['a repository', true, plain, false],
    ['before the git state is known', undefined, plain, false],
    ['a folder where history is refused', false, { ...plain, refuse: 'This is your home folder.' }, false],
    ['a folder the user asked not to be asked about', false, { ...plain, no_ask: true }, false],
  ])('%s', (_, git, status, shown) => {
    expect(historyCardShown(git, status)).toBe(shown);
  });
});

describe('the history offer', () => {
  it('offers once per folder, while the card opens it again; a no reads the status again', async () => {
    let status = plain;
    const calls: string[] = [];
    const { client } = fakeCore((cmd) => {
      calls.push(cmd);
      return cmd === 'project_history_status' ? status : null;
    });
    useBridge(client);
    const offer = new HistoryOffer();
    await offer.offer('/p', 'shop');
    expect(offer.shown).toEqual({ folder: '/p', project: 'shop' });
    expect(offer.status['/p']).toEqual(plain);

    // Declined with "Don't ask again": the status read after the no hides the card.
    status = { ...plain, no_ask: true };
    offer.close(false);
    await expect.poll(() => offer.status['/p']?.no_ask).toBe(true);
    await offer.offer('/p', 'shop');
    expect(offer.shown).toBeNull();

    offer.open('/p', 'shop');
    expect(offer.shown).toEqual({ folder: '/p', project: 'shop' });
    // Turned on: the folder's status is forgotten.
    offer.close(true);
    expect(offer.status['/p']).toBeUndefined();
    expect(calls.filter((c) => c === 'project_history_status')).toHaveLength(2);
  });
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('asking to turn on history for a picked folder', () => {
  const plain = { git: false, refuse: null, no_ask: false };

  it('answers how the prompt closed, and asks once per folder', async () => {
    const { client } = fakeCore(() => plain);
    useBridge(client);
    const offer = new HistoryOffer();
    const on = offer.ask('/notes', 'notes', () => true);
    await settle();
    expect(offer.shown).toEqual({ folder: '/notes', project: 'notes' });
    offer.close(true);
    expect(await on).toBe(true);
    expect(await offer.ask('/notes', 'notes', () => true)).toBe(false);
    expect(offer.shown).toBeNull();
  });

  it('asks nobody who moved on while the folder was looked at, and may ask them later', async () => {
    const { client } = fakeCore(() => plain);
    useBridge(client);
    const offer = new HistoryOffer();
    expect(await offer.ask('/notes', 'notes', () => false)).toBe(false);
    expect(offer.shown).toBeNull();
    const later = offer.ask('/notes', 'notes', () => true);
    await settle();
    offer.close(false);
    expect(await later).toBe(false);
  });

  it.each([
    ['a repository', { git: true }],
    ['a refused folder', { git: false, refuse: 'It is your home folder.' }],
    ['a folder the user said never to ask for', { git: false, no_ask: true }],
  ])('offers nothing for %s', async (_, status) => {
    const { client } = fakeCore(() => status);
    useBridge(client);
    const offer = new HistoryOffer();
    expect(await offer.ask('/x', 'x', () => true)).toBe(false);
    expect(offer.shown).toBeNull();
  });
});
