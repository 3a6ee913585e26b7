// Homes for the page benchmarks: one git project whose data folder holds a given number of chats
// written in the store's format (one `session.json` per chat folder, as the store writes them),
// listed as the recent project; and a chat with a long transcript.

import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chatEntries, makeGitProject, projectDataKey, writeChatOnDisk } from '../../tests/ui/hubFixtures.mjs';

const kAgents = ['claude', 'codex', 'gemini', 'opencode', 'cursor', 'pi'];
const kWorkspaces = 20;

/** A chat record as Lumo keeps it, about a kilobyte of text on disk. */
export function chatRecord(project, i, now = Date.UTC(2026, 0, 5, 9, 0, 0)) {
  const created = now - (i * 7919) % 90_000_000;
  const updated = created + ((i * 104_729) % 3_600_000);
  const record = {
    id: `2f0c6a3e-9b1d-4c52-8f6e-${String(i).padStart(12, '0')}`,
    folder: project,
    harness: kAgents[i % kAgents.length],
    model: 'sonnet',
    harness_session_id: `a1b2c3d4-5e6f-4a7b-8c9d-${String(i).padStart(12, '0')}`,
    title: `Fix the flaky test in the parser module, number ${i}`,
    title_source: 'generated',
    status: i % 97 === 0 ? 'error' : 'idle',
    permission_mode: 'auto',
    account: 'default',
    effort: 'medium',
    hidden: false,
    imported: false,
    context: { used: 41_000 + i, size: 200_000, at: updated },
    archived: i % 50 === 49,
    last_activity: updated,
    last_sent: updated - 5000,
    say: 'Done: the parser keeps its state between lines now, and the flaky test passes.',
    say_at: updated,
    ended_at: updated,
    seen_at: i % 3 ? updated : updated - 1,
    cost_usd: 0.42,
    prior_agent_ids: ['a1b2c3', 'd4e5f6'],
    msg_count: 12,
    created,
    updated,
  };
  if (i % 4) record.workspace_id = `ws-${i % kWorkspaces}`;
  return record;
}

/** The chats folder of a project in a home. */
export function chatsFolder(home, project) {
  return path.join(home, '.lumo', 'projects', projectDataKey(project), 'sessions');
}

/** A workspace record of the project (a worktree the store lists). */
function workspaceRecord(project, n) {
  return {
    id: `ws-${n}`,
    folder: project,
    name: `feature-${n}`,
    directory: path.join(project, '..', `wt-${n}`),
    branch: `lumo/feature-${n}`,
    base_branch: 'main',
    state: 'active',
    created: Date.UTC(2026, 0, 1) + n,
    updated: Date.UTC(2026, 0, 1) + n,
  };
}

/**
 * A home with one git project of `count` chats listed as the recent project; answers {home,
 * project}. With `count` 0 the project has no chats (and no data folder yet).
 */
export function homeWithChats(count) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-bench-home-'));
  const project = makeGitProject();
  mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(home, '.lumo', 'config.json'),
    JSON.stringify({ onboarded: true, recent_projects: [{ folder: project, name: path.basename(project), last_used: 1 }] }),
  );
  if (count > 0) {
    const sessions = chatsFolder(home, project);
    for (let i = 0; i < count; i++) {
      const record = chatRecord(project, i);
      const dir = path.join(sessions, record.id);
      mkdirSync(dir, { recursive: true, mode: 0o700 });
      writeFileSync(path.join(dir, 'session.json'), `${JSON.stringify(record, null, 2)}\n`);
      // Every chat Lumo made has its transcript.
      writeFileSync(
        path.join(dir, 'transcript.jsonl'),
        `${JSON.stringify({ kind: 'user', text: 'Fix the flaky test', ts: record.last_sent })}\n` +
          `${JSON.stringify({ kind: 'agent', text: record.say, ts: record.updated })}\n`,
      );
    }
    const workspaces = path.join(home, '.lumo', 'projects', projectDataKey(project), 'workspaces');
    mkdirSync(workspaces, { recursive: true, mode: 0o700 });
    for (let n = 1; n < kWorkspaces; n++)
      writeFileSync(path.join(workspaces, `ws-${n}.json`), `${JSON.stringify(workspaceRecord(project, n), null, 2)}\n`);
  }
  return { home, project };
}

/** A home with one project holding one chat of `entries` transcript entries. */
export function homeWithLongChat(entries) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'lumo-bench-home-'));
  const project = makeGitProject();
  mkdirSync(path.join(home, '.lumo'), { recursive: true, mode: 0o700 });
  writeFileSync(
    path.join(home, '.lumo', 'config.json'),
    JSON.stringify({ onboarded: true, recent_projects: [{ folder: project, name: path.basename(project), last_used: 1 }] }),
  );
  const chat = writeChatOnDisk(home, project, { sid: 'chat-huge', title: 'A huge chat', entries: chatEntries(entries) });
  return { home, project, chat };
}
