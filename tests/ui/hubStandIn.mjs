// Answers for the hub's commands that the core does not have yet, for the browser tests only.
// Every call goes to the real core first; only when the core answers that it has no such
// command does the test answer from the same chat files the core would read. As the core gains a
// command, its own answer takes over and the stand-in for it goes unused.

import { transcriptPage } from './hubFixtures.mjs';

const kNotFound = /^Command (\S+) not found$/;

/**
 * Routes the page's bridge WebSocket through the stand-in. `state` holds the project and its chats
 * by id; answers which commands were stood in for.
 */
export async function routeBridgeWithStandIn(page, { project, chats }) {
  const stoodIn = new Set();
  const state = { folder: null, sid: null };
  const answers = {
    lumo_active: () => state.folder,
    lumo_set_active: ({ folder }) => ((state.folder = folder), null),
    projects_recent: () => [{ folder: project, name: project.split('/').pop() }],
    attention_list: () => [],
    workspaces_list: () => [{ id: 'main', folder: project, name: 'main', branch: 'main', directory: project, state: 'active', created: 0, updated: 0 }],
    sessions_list: ({ folder }) => (folder === project ? Object.values(chats).map((c) => c.session) : []),
    session_active: () => (state.sid ? chats[state.sid]?.session ?? null : null),
    session_open: ({ folder, sid }) => {
      if (!chats[sid]) throw new Error(`No chat ${sid} in this project.`);
      state.folder = folder;
      state.sid = sid;
      return null;
    },
    transcript_page: ({ sessionId, before, after, n }) => transcriptPage(chats[sessionId], { before, after, n }),
    transcript_since: ({ sessionId, offset }) => ({ rows: [], offset: Math.max(offset, chats[sessionId].size), gen: 1 }),
    harness_status: () => [],
    tasks_read: () => '[]',
    checkpoints_list: () => [],
    workspace_files: () => ['README.md', 'src/app.ts'],
    hub_take_open_chat: () => null,
    hub_take_new_project: () => null,
  };
  await page.routeWebSocket(/\/bridge\?/, (ws) => {
    const server = ws.connectToServer();
    const pending = new Map();
    ws.onMessage((message) => {
      try {
        const frame = JSON.parse(String(message));
        if (frame.type === 'invoke') pending.set(frame.id, frame);
      } catch {
        // Not ours to read: the core answers it.
      }
      server.send(message);
    });
    server.onMessage((message) => {
      let frame;
      try {
        frame = JSON.parse(String(message));
      } catch {
        return ws.send(message);
      }
      const call = frame.type === 'reply' ? pending.get(frame.id) : undefined;
      if (call) pending.delete(frame.id);
      const missing = call && frame.ok === false ? kNotFound.exec(frame.error ?? '') : null;
      if (!missing || !Object.hasOwn(answers, call.cmd)) return ws.send(message);
      stoodIn.add(call.cmd);
      try {
        ws.send(JSON.stringify({ type: 'reply', id: frame.id, ok: true, value: answers[call.cmd](call.args ?? {}) ?? null }));
      } catch (error) {
        ws.send(JSON.stringify({ type: 'reply', id: frame.id, ok: false, error: error.message }));
      }
    });
  });
  return stoodIn;
}
