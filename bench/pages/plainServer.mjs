// The page benchmarks' plain HTTP servers on 127.0.0.1, the peers' side of a page figure.

import http from 'node:http';

/**
 * A plain HTTP server on 127.0.0.1 whose close also ends the connections the browser keeps alive
 * (a kept-alive socket would otherwise hold the close, and the program, long after its figures
 * are printed). Resolves with its address and its close.
 */
export async function plainServer(handler) {
  const server = http.createServer(handler);
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        for (const socket of sockets) socket.destroy();
      }),
  };
}
