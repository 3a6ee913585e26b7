// The agents step's tiles: what each agent's status says, the next step it offers, and what its
// button runs. A terminal action names what to run; the core looks the command up in its own
// status of the agent, so the page never hands it a command line.

import type { HarnessStatus } from '../bridge';

export type TileState = 'ready' | 'signin' | 'install';
export type TerminalAction = 'install' | 'reinstall' | 'node' | 'signin' | 'update';

export type TileRun = { kind: 'git' } | { kind: 'connect' } | { kind: 'terminal'; action: TerminalAction } | null;

export interface AgentTile {
  id: string;
  name: string;
  state: TileState;
  label: string;
  next: string;
  /** The button's word; null when the tile offers none. */
  action: string | null;
  run: TileRun;
}

function terminal(action: TerminalAction, command: string | null | undefined): TileRun {
  return command ? { kind: 'terminal', action } : null;
}

/** The tile of one agent; `gitName` names the system's Git. */
export function agentTile(agent: HarnessStatus, gitName: string): AgentTile {
  const base = { id: agent.id, name: agent.name };
  const tile = (state: TileState, label: string, next: string, action: string | null, run: TileRun): AgentTile => ({
    ...base,
    state,
    label,
    next,
    action,
    run,
  });
  const broken = agent.broken ?? null;
  if (!agent.installed && broken) {
    if (agent.broken_needs === 'git')
      return tile('install', `${agent.name} needs ${gitName} to run`, 'Install Git', 'Install', { kind: 'git' });
    if (agent.broken_needs === 'node')
      return tile(
        'install',
        `${agent.name} needs Node.js to run`,
        'Install Node.js',
        'Install',
        terminal('node', agent.node_hint),
      );
    if (agent.broken_needs === 'git_path') return tile('install', `${agent.name} ${broken}`, 'Install', null, null);
    return tile(
      'install',
      `Found but doesn't run: ${broken}`,
      'Reinstall',
      'Install',
      terminal('reinstall', agent.reinstall_command || agent.install_hint),
    );
  }
  if (!agent.installed && agent.needs_node)
    return tile('install', 'Needs Node.js to install', 'Install Node.js', 'Install', terminal('node', agent.node_hint));
  if (agent.installed && agent.needs_node)
    return tile(
      'install',
      'Needs Node.js',
      'Install Node.js',
      'Install',
      terminal('node', agent.node_hint || 'brew install node'),
    );
  if (agent.installed && agent.auth?.kind === 'none') {
    if (agent.connect_in_app)
      return tile('signin', 'Installed · not signed in', 'Sign in', 'Sign in', { kind: 'connect' });
    return tile('signin', 'Installed · not signed in', 'Sign in', 'Sign in', terminal('signin', agent.login_command));
  }
  if (agent.installed && agent.update && agent.update_command && agent.id !== 'gemini')
    return tile(
      'ready',
      `Ready · update to ${agent.update} for the newest models`,
      'Update',
      'Update',
      terminal('update', agent.update_command),
    );
  if (agent.installed) return tile('ready', 'Ready', 'Ready', null, null);
  return tile('install', 'Not installed', 'Install', 'Install', terminal('install', agent.install_hint));
}

const kOrder: readonly TileState[] = ['ready', 'signin', 'install'];

/** The tiles sorted ready, then sign-in, then install, in the core's order within each. */
export function agentTiles(agents: readonly HarnessStatus[], gitName: string): AgentTile[] {
  const tiles = agents.map((agent) => agentTile(agent, gitName));
  return kOrder.flatMap((state) => tiles.filter((tile) => tile.state === state));
}

/** The names of the agents that are ready. */
export function readyNames(tiles: readonly AgentTile[]): string[] {
  return tiles.filter((tile) => tile.state === 'ready').map((tile) => tile.name);
}
