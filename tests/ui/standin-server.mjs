#!/usr/bin/env node
// A small stand-in for `lumo --headless`, following the shell's wire contract, for working on the
// front end and its browser tests without the core: it serves ui/dist, /lumo-init.js and the
// bridge (js_log, emit relayed to every window, unknown commands refused) on 127.0.0.1 with the
// token, Origin and Host checks. Usage: standin-server.mjs [dist folder]. Not used by scripts/test.

import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const distArg = process.argv.slice(2).find((arg) => !arg.startsWith('--'));
const dist = path.resolve(distArg ?? path.join(here, '../../ui/dist'));
const token = randomBytes(24).toString('base64url');
const csp =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ws://127.0.0.1:*; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.txt': 'text/plain', '.woff2': 'font/woff2' };

let port = 0;

function cookieToken(req) {
  const match = /(?:^|;\s*)lumo_token=([^;]*)/.exec(req.headers.cookie ?? '');
  return match ? match[1] : null;
}

function allowed(req, url, { page }) {
  if (req.headers.host !== `127.0.0.1:${port}`) return false;
  const origin = req.headers.origin;
  if (origin !== undefined && origin !== `http://127.0.0.1:${port}`) return false;
  const given = url.searchParams.get('token') ?? (page ? null : cookieToken(req));
  return given === token;
}

function refuse(res) {
  res.writeHead(403, { 'content-type': 'text/plain' });
  res.end('Forbidden');
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const isPage = url.pathname === '/' || url.pathname === '/index.html';
  if (!allowed(req, url, { page: false })) return refuse(res);
  const headers = { 'content-security-policy': csp };
  if (isPage) headers['set-cookie'] = `lumo_token=${token}; Path=/; HttpOnly; SameSite=Strict`;
  if (url.pathname === '/lumo-init.js') {
    res.writeHead(200, { ...headers, 'content-type': 'text/javascript' });
    return res.end('window.__LUMO_PRODUCT__ = "Lumo";\n');
  }
  let file = isPage ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
  if (file.includes('..')) return refuse(res);
  let body;
  try {
    body = await readFile(path.join(dist, file));
  } catch {
    file = 'index.html';
    body = await readFile(path.join(dist, file));
  }
  res.writeHead(200, { ...headers, 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
  res.end(body);
});

const sockets = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname !== '/bridge' || !allowed(req, url, { page: true })) {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
    return;
  }
  sockets.handleUpgrade(req, socket, head, (ws) => sockets.emit('connection', ws));
});

sockets.on('connection', (ws) => {
  ws.on('message', (data) => {
    let frame;
    try {
      frame = JSON.parse(String(data));
    } catch {
      return;
    }
    if (frame.type === 'emit') {
      const event = JSON.stringify({ type: 'event', event: frame.event, payload: frame.payload ?? null });
      for (const client of sockets.clients) client.send(event);
      return;
    }
    if (frame.type !== 'invoke') return;
    const reply = (ok, body) => ws.send(JSON.stringify({ type: 'reply', id: frame.id, ok, ...body }));
    if (frame.cmd === 'js_log') {
      if (typeof frame.args?.line !== 'string') return reply(false, { error: 'invalid args `line` for command `js_log`: missing' });
      return reply(true, { value: null });
    }
    reply(false, { error: `unknown command: ${frame.cmd}` });
  });
});

server.listen(Number(process.env.LUMO_BRIDGE_PORT ?? 0), '127.0.0.1', () => {
  port = server.address().port;
  console.log(`Lumo is running at http://127.0.0.1:${port}/?token=${token}`);
});
