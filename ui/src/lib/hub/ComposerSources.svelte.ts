// What the composer asks the core for besides the hub's own state: the agent's slash commands for
// the open chat's project and agent, and the storing of pasted, chosen and dropped pictures.
import { createContext } from 'svelte';
import { invokeCommand } from '../bridge';
import { trackUiAction } from '../foundation/analytics';
import { errorText } from '../foundation/errors';
import { base64Of, hasImageExtension } from './attachments';
import { kReservedCommands, knownCommandNames, type AgentCommand } from './composerMenus';
import type { HubState } from './HubState.svelte';
import { mentionCandidates } from './mentions';
import { showNotice } from './notices';

/** The agent's slash commands for one project and agent; none while unknown or after a failure. */
export class AgentCommandList {
  commands = $state.raw<AgentCommand[]>([]);
  #pair = '';

  /** Asks for the pair's list when it changed, or again when `again`; a late answer for another pair is dropped. */
  async load(folder: string | null, harness: string | null, again = false): Promise<void> {
    const pair = folder && harness ? `${folder}|${harness}` : '';
    if (pair === this.#pair && !again) return;
    if (pair !== this.#pair) this.commands = [];
    this.#pair = pair;
    if (!folder || !harness) return;
    let list: AgentCommand[] = [];
    try {
      const reply = await invokeCommand('agent_commands', { folder, harness });
      list = Array.isArray(reply) ? reply : [];
    } catch (error) {
      console.warn('[hub] agent_commands', error);
    }
    if (this.#pair === pair) this.commands = list;
  }

  /** Whether a `lumo://commands` event is about the shown pair. */
  matches(payload: { folder?: string; harness?: string } | null | undefined): boolean {
    return !!payload && `${payload.folder}|${payload.harness}` === this.#pair;
  }
}

/** The largest picture the core stores for a chat (its kAttachedImageLimit, 25 MiB). */
export const kPastedImageLimit = 26_214_400;

/**
 * Stores each pasted picture in the chat's uploads; the stored paths. A picture that can't be
 * stored is left out with a notice saying why: the paste is taken from the box either way, so
 * without one the picture would vanish unseen. One too large for the core isn't sent at all (as
 * Base64 it could pass what the bridge takes in one frame).
 */
export async function storePastedImages(files: readonly File[], folder: string, sid: string | null): Promise<string[]> {
  const paths: string[] = [];
  for (const file of files) {
    try {
      if (file.size > kPastedImageLimit) throw new Error('The pasted image is too big (over 25 MB).');
      const data = await base64Of(file);
      paths.push(await invokeCommand('attach_pasted_image', { data, mime: file.type, folder, sid }));
    } catch (error) {
      console.warn('[hub] attach_pasted_image', error);
      showNotice(`Couldn't attach the pasted picture: ${errorText(error)}`);
    }
  }
  if (paths.length) trackUiAction('composer', 'attach', { kind: 'paste' });
  return paths;
}

/**
 * Chosen or dropped paths as they join the draft: when some are pictures, the whole list goes through
 * the core, which puts copies of the pictures in the chat's uploads; on failure the paths stay as given.
 */
export async function copyImages(
  paths: readonly string[],
  folder: string | null,
  sid: string | null,
): Promise<string[]> {
  if (!folder || !paths.some(hasImageExtension)) return [...paths];
  try {
    const copied = await invokeCommand('attach_copy_images', { paths: [...paths], folder, sid });
    return Array.isArray(copied) ? copied : [...paths];
  } catch (error) {
    console.warn('[hub] attach_copy_images', error);
    return [...paths];
  }
}

/** What the open chat's text may name: its workspace's files and folders, and the commands known. */
export class ChatNames {
  readonly commands: AgentCommandList;
  readonly #hub: HubState;
  readonly paths = $derived.by(() => new Set(mentionCandidates(this.#hub.side.files)));
  readonly commandNames = $derived.by(() =>
    knownCommandNames(
      kReservedCommands.map((name) => ({ name, desc: '' })),
      this.commands.commands,
    ),
  );

  constructor(hub: HubState, commands = new AgentCommandList()) {
    this.#hub = hub;
    this.commands = commands;
  }
}

export const [getChatNames, setChatNames] = createContext<ChatNames>();
