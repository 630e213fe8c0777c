// Serves the built page (ui/dist) on a loopback port the way the window shell serves it: the file
// of the path, else the path + ".html", else its "/index.html", else "/index.html"; every HTML
// answer carries the application's content security policy (read from app/context, where the
// program takes it) with one hash source per script file added to script-src.
//
//   const server = await startPageServer();  page.goto(server.url);  await server.close();
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, resolve } from 'node:path';

const UI = resolve(import.meta.dirname, '../..');
export const DIST = join(UI, 'dist');

export function contentSecurityPolicy(): string {
  const header = readFileSync(join(UI, '../app/context/app_context.hpp'), 'utf8');
  const m = /kContentSecurityPolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(header);
  if (!m) throw new Error('content security policy not found in app/context/app_context.hpp');
  return [...m[1]!.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((p) => p[1]).join('');
}

function files(dir: string, base = ''): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    const rel = `${base}/${name}`;
    return statSync(path).isDirectory() ? files(path, rel) : [rel];
  });
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
};

export interface PageServer {
  url: string;
  close(): Promise<void>;
}

export async function startPageServer(): Promise<PageServer> {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error(`no built page in ${DIST}: run "npm run build" in ui/ first`);
  }
  const table = new Set(files(DIST));
  const hashes = [...table]
    .filter((p) => p.endsWith('.js'))
    .map((p) => `'sha256-${createHash('sha256').update(readFileSync(join(DIST, p))).digest('base64')}'`);
  const csp = contentSecurityPolicy()
    .split(';')
    .map((d) => d.trim())
    .filter((d) => d !== '')
    .map((d) => (d.startsWith('script-src ') ? `${d} ${hashes.join(' ')}` : d))
    .join('; ');

  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname);
    const candidates = [path, `${path}.html`, `${path.replace(/\/$/, '')}/index.html`, '/index.html'];
    const found = candidates.find((c) => table.has(c))!;
    const type = TYPES[extname(found)] ?? 'application/octet-stream';
    const headers: Record<string, string> = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (found.endsWith('.html')) headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers);
    res.end(readFileSync(join(DIST, found)));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('no port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
