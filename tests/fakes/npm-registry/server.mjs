// A fake npm registry on 127.0.0.1 for running `npx -y <package>@<version>` offline, the way Lumo
// starts Codex's and pi's adapters. npx asks the registry for the package's metadata (its
// "packument") even when the package waits in its cache, then runs it from the cache's npx folder.
// So this serves the metadata of the packages given and prepares that folder for each of them:
// `<cache>/_npx/<hash>/` with the package's installed tree (a link to a node_modules folder that
// scripts/setup installed) and the package.json npx writes. Nothing is ever downloaded: a tarball
// request gets 404.
//
// Usage: node server.mjs CACHE LOG.jsonl SPEC=NODE_MODULES...
//   SPEC is the exact spec npx is given ("pi-acp@0.0.34"); NODE_MODULES holds that package.
// Prints "LISTENING <port>" once it accepts connections; logs each request to LOG.jsonl.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const [cache, logPath, ...specs] = process.argv.slice(2);
const log = (o) => fs.appendFileSync(logPath, JSON.stringify(o) + '\n');
const packages = new Map();

for (const entry of specs) {
  const [spec, modules] = entry.split('=');
  const at = spec.lastIndexOf('@');
  const name = spec.slice(0, at);
  const manifest = JSON.parse(fs.readFileSync(path.join(modules, name, 'package.json'), 'utf8'));
  packages.set(name, manifest);
  // npx's folder for a list of specs: the first 16 hex digits of the SHA-512 of the sorted specs.
  const hash = crypto.createHash('sha512').update(spec).digest('hex').slice(0, 16);
  const folder = path.join(cache, '_npx', hash);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'package.json'),
    JSON.stringify({ dependencies: { [name]: manifest.version }, _npx: { packages: [spec] } }));
  const link = path.join(folder, 'node_modules');
  fs.rmSync(link, { force: true, recursive: true });
  fs.symlinkSync(path.resolve(modules), link);
}

const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname.slice(1));
  log({ method: req.method, url: req.url });
  const manifest = packages.get(name);
  if (!manifest) {
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"error":"Not found"}');
    return;
  }
  const { port } = server.address();
  const version = {
    name: manifest.name,
    version: manifest.version,
    bin: manifest.bin,
    dependencies: manifest.dependencies ?? {},
    optionalDependencies: manifest.optionalDependencies ?? {},
    engines: manifest.engines,
    dist: { tarball: `http://127.0.0.1:${port}/${manifest.name}/-/package-${manifest.version}.tgz` },
  };
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ name: manifest.name, 'dist-tags': { latest: manifest.version },
                           versions: { [manifest.version]: version } }));
});
server.listen(0, '127.0.0.1', () => console.log(`LISTENING ${server.address().port}`));
