import { describe, expect, it } from 'vitest';
import { AgentFacts } from './AgentFacts.svelte';

describe("the hub's agent statuses", () => {
  it('take an announced status in place of the agent’s entry, or as a new one', () => {
    const facts = new AgentFacts();
    facts.harnesses = [
      { id: 'claude', name: 'Claude Code', installed: true },
      { id: 'codex', name: 'Codex', installed: false },
    ];
    facts.onAgents({ status: { id: 'codex', name: 'Codex', installed: true } });
    facts.onAgents({ status: { id: 'pi', name: 'pi', installed: false } });
    facts.onAgents({ status: null });
    facts.onAgents(null);
    expect(facts.harnesses.map((h) => [h.id, h.installed])).toEqual([
      ['claude', true],
      ['codex', true],
      ['pi', false],
    ]);
  });
});
