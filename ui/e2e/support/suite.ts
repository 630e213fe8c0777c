// What every browser-test file sets up the same way: the page server for the file's tests (with
// the shared browser closed after them), the screenshot folder, the checks every test ends with,
// and waiting on a condition.
//
//   const server = usePageServer();
//   afterEach(() => closeChecked(session));
//   await until(() => backend.calls.length > 0, 'the first command');
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, expect } from 'vitest';
import { closeBrowser, type PageSession } from './browser';
import { startPageServer, type PageServer } from './pageServer';

export const SHOTS = process.env.VELMORA_SCREENSHOT_DIR ?? resolve(import.meta.dirname, '../../test-results');

// Starts the built page's server before the file's tests and closes it and the browser after them.
export function usePageServer(): { readonly url: string } {
  let started: PageServer | undefined;
  beforeAll(async () => {
    started = await startPageServer();
    mkdirSync(SHOTS, { recursive: true });
  });
  afterAll(async () => {
    await closeBrowser();
    await started?.close();
  });
  return {
    get url() {
      if (!started) throw new Error('the page server is not started');
      return started.url;
    },
  };
}

// A test ends with no page error, no content-policy report and no refused request.
export async function closeChecked(session: PageSession) {
  if (process.env.VELMORA_E2E_VERBOSE) console.log(session.refused, session.console);
  expect(session.problems).toEqual([]);
  expect(session.refused).toEqual([]);
  await session.close();
}

export async function until(check: () => boolean | Promise<boolean>, what: string, ms = 30_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
