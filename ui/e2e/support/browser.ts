// Debian's chromium driven by playwright-core for the page's browser tests. The browser resolves
// no name but the loopback one and every request that no test route answers is refused, so no test
// reaches the internet; the page's errors and content-security-policy reports are collected.
//
//   const session = await openPage();  ...  await session.close();
import { existsSync } from 'node:fs';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const CHROMIUM = process.env.VELMORA_CHROMIUM ?? '/usr/bin/chromium';

let shared: Browser | null = null;

export async function browser(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing: scripts/setup.sh installs Debian's chromium`);
  }
  shared ??= await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--no-sandbox', '--disable-gpu'],
  });
  return shared;
}

export async function closeBrowser() {
  await shared?.close();
  shared = null;
}

export interface PageSession {
  context: BrowserContext;
  page: Page;
  // Page errors, console errors and content-security-policy reports, in order.
  problems: string[];
  console: string[];
  refused: string[];
  close(): Promise<void>;
}

export async function openPage(): Promise<PageSession> {
  const context = await (await browser()).newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const session: PageSession = {
    context,
    page,
    problems: [],
    console: [],
    refused: [],
    close: () => context.close(),
  };
  // Last resort: whatever no test route answers is refused here (registered first, so tried last).
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.fallback();
    session.refused.push(route.request().url());
    return route.abort('blockedbyclient');
  });
  await context.routeWebSocket(/.*/, (ws) => {
    session.refused.push(ws.url());
    void ws.close();
  });
  page.on('pageerror', (error) => session.problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    const text = message.text();
    session.console.push(text);
    if (/Content Security Policy|Refused to/i.test(text)) session.problems.push(`csp: ${text}`);
  });
  return session;
}
