// What the hub knows of the coding agents and the GitHub client: the agents' statuses, the agent
// picked on the Agents settings page and the GitHub client's state, kept while the hub runs.

import { invokeCommand, type HarnessStatus } from '../bridge';
import { withStatus } from '../settings/agents';

export class AgentFacts {
  harnesses = $state.raw<HarnessStatus[]>([]);
  /** The agent picked on the Agents settings page. */
  settingsAgent = $state('claude');
  gh = $state.raw<unknown>(null);

  /** Reads the agents' statuses from the core's cache unless they are known already. */
  loadOnce(): void {
    if (!this.harnesses.length) this.refreshHarnesses(false);
  }

  /** The agents' statuses read again (`fresh`: probed anew rather than from the core's cache). */
  refreshHarnesses(fresh: boolean): void {
    invokeCommand('harness_status', { fresh }).then(
      (list) => (this.harnesses = list ?? []),
      () => {},
    );
  }

  /** The agents checked again, quickly (each one's version probed): one installed meanwhile shows. */
  quickCheck(): void {
    invokeCommand('agents_quick_check').then(
      (list) => {
        if (list) this.harnesses = list;
      },
      () => {},
    );
  }

  /** `lumo://agents`: an agent's new status replaces its entry, or joins the list. */
  onAgents(payload: { status?: HarnessStatus | null } | null | undefined): void {
    const status = payload?.status;
    if (status?.id) this.harnesses = withStatus(this.harnesses, status);
  }

  /** The GitHub client's state read again. */
  loadGh(): void {
    invokeCommand('github_status').then(
      (gh) => (this.gh = gh),
      () => {},
    );
  }
}
