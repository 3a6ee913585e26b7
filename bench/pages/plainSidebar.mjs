// The peer of the hub's first chat row: a plain server that, asked for its page, reads every chat
// record of the recent projects the plain way (readdirSync, readFileSync, JSON.parse), works out
// the rows the hub's sidebar shows first (each project with its workspaces, newest activity
// first, each workspace under the title of its latest chat) and sends them as one plain HTML
// page. Started like Lumo: `node plainSidebar.mjs` with HOME set; prints its address when it
// listens.

import { readdirSync, readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { projectDataKey } from '../../tests/ui/hubFixtures.mjs';

const home = process.env.HOME;

function escape(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}

function projectRows(project) {
  const sessions = path.join(home, '.lumo', 'projects', projectDataKey(project.folder), 'sessions');
  const latest = new Map();
  let names = [];
  try {
    names = readdirSync(sessions);
  } catch {
    // A project without chats.
  }
  for (const name of names) {
    let chat;
    try {
      chat = JSON.parse(readFileSync(path.join(sessions, name, 'session.json'), 'utf8'));
    } catch {
      continue;
    }
    if (chat.archived || (chat.imported && chat.hidden)) continue;
    const ws = chat.workspace_id || 'main';
    const time = chat.last_sent ?? chat.created ?? 0;
    const row = latest.get(ws);
    if (!row) latest.set(ws, { chat, time, count: 1 });
    else {
      row.count++;
      if (time > row.time) Object.assign(row, { chat, time });
    }
  }
  return [...latest.values()].sort((a, b) => b.time - a.time);
}

function page() {
  const config = JSON.parse(readFileSync(path.join(home, '.lumo', 'config.json'), 'utf8'));
  let html = '<!doctype html><meta charset="utf-8"><title>Chats</title><nav class="sidebar">';
  for (const project of config.recent_projects ?? []) {
    html += `<div class="project"><div class="head">${escape(project.name)}</div>`;
    for (const { chat, count } of projectRows(project))
      html += `<div class="row"><span class="title">${escape(chat.title || 'New session')}</span><span class="count">${count}</span></div>`;
    html += '</div>';
  }
  return `${html}</nav>`;
}

const server = http.createServer((req, res) => {
  if (req.url !== '/') {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
  res.end(page());
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`Plain sidebar at http://127.0.0.1:${server.address().port}/\n`);
});
process.on('SIGTERM', () => process.exit(0));
