// The built page in a real browser: the network mode reaching the back end first and surviving a
// reload, a new user's whole onboarding with a real wallet connection through the wallet dialog,
// a returning user's restored session, external links and the content security policy.
import { join } from 'node:path';
import { recoverTypedDataAddress, type Hex } from 'viem';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { scriptedBackend, type BrowserBackend } from './support/backend';
import { openPage, type PageSession } from './support/browser';
import { FakeChain } from './support/chain';
import { FakeExchange } from './support/exchange';
import { edgeDarkness, tabTo } from './support/focus';
import { SHOTS, closeChecked, until, usePageServer } from './support/suite';
import { TestWallet } from './support/wallet';

const AGENT = '0x2222222222222222222222222222222222222222';

const server = usePageServer();
let session: PageSession;
let backend: BrowserBackend;
let exchange: FakeExchange;
let chain: FakeChain;
let wallet: TestWallet;
let storedAgent: string | null;

beforeEach(async () => {
  session = await openPage();
  storedAgent = null;
  backend = await scriptedBackend(session.page, {
    set_network: () => null,
    agent_wallet_address: () => storedAgent,
    generate_wallet: () => {
      storedAgent = AGENT;
      return { address: AGENT };
    },
    save_master_address: () => null,
    'plugin:opener|open_url': () => null,
  });
  chain = new FakeChain();
  exchange = new FakeExchange({
    userRole: () => ({ role: 'missing' }),
    clearinghouseState: (body) => ({ marginSummary: { accountValue: body.user === AGENT ? '12.5' : '0' } }),
    spotClearinghouseState: () => ({ balances: [] }),
  });
  // Ethereum first: the chain guard has to move the wallet to the network's chain.
  wallet = new TestWallet(chain, 1);
  await wallet.inject(session.page);
  await chain.route(session.page);
  await exchange.route(session.page);
});

afterEach(() => closeChecked(session));

const page = () => session.page;
const step = () => page().locator('[data-step]').getAttribute('data-step');
// A screenshot once the screen's entry animations have finished.
const shoot = async (name: string) => {
  await page().waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
  await page().screenshot({ path: join(SHOTS, name) });
};

describe('page in the browser', () => {
  it('keeps the network mode in velmora:network and hands it to the back end first', async () => {
    await page().goto(server.url);
    await page().getByText('Welcome to Velmora').waitFor();
    expect(backend.calls[0]).toEqual({ cmd: 'set_network', args: { network: 'mainnet' } });
    await shoot('welcome-mainnet.png');

    // The switch stores the choice and reloads; the new page hands "testnet" over first.
    backend.calls.length = 0;
    await Promise.all([page().waitForEvent('load'), page().getByRole('radio', { name: 'Testnet' }).click()]);
    await page().getByText('Welcome to Velmora').waitFor();
    expect(await page().evaluate(() => localStorage.getItem('velmora:network'))).toBe('testnet');
    expect(backend.calls[0]).toEqual({ cmd: 'set_network', args: { network: 'testnet' } });
    expect(await page().getByRole('radio', { name: 'Testnet' }).getAttribute('aria-checked')).toBe('true');
    await page().mouse.move(600, 400);
    await shoot('welcome-testnet.png');

    // A slow back end keeps the notice up.
    let release!: () => void;
    backend.handlers.set_network = () => new Promise<null>((r) => (release = () => r(null)));
    await page().reload();
    await page().getByText('Initializing...').waitFor();
    await new Promise((r) => setTimeout(r, 300));
    expect(await page().getByText('Welcome to Velmora').count()).toBe(0);
    release();
    await page().getByText('Welcome to Velmora').waitFor();
  });

  it('shows the keyboard focus on the primary button inside its cut corner', async () => {
    await page().goto(server.url);
    const button = page().getByRole('button', { name: 'Get Started' });
    await button.waitFor();
    await page().waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'));
    const before = await edgeDarkness(page(), button);
    await tabTo(page(), button, 20);
    expect(await button.evaluate((e) => e.matches(':focus-visible'))).toBe(true);
    const focused = await edgeDarkness(page(), button);
    expect(before).toBeLessThan(0.05);
    expect(focused, `dark share of the edge band: ${before} unfocused, ${focused} focused`).toBeGreaterThan(0.9);
    await shoot('welcome-focus.png');
  });

  it('takes a new user through the wallet dialog to the confirmation and the dashboard', async () => {
    await page().goto(server.url);
    await page().getByText('Welcome to Velmora').waitFor();
    await page().evaluate(() => localStorage.setItem('velmora:network', 'testnet'));
    backend.calls.length = 0;
    await page().reload();
    await page().getByRole('button', { name: 'Get Started' }).click();
    await page().getByText('Connect Your Wallet').waitFor();
    await shoot('connect-wallet-testnet.png');
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();

    await page().getByText('Trading Agent Created').waitFor();
    expect(backend.names().filter((n) => n !== 'check_balance' && !n.startsWith('plugin:updater'))).toEqual([
      'set_network',
      'agent_wallet_address',
      'save_master_address',
      'agent_wallet_address',
      'generate_wallet',
    ]);
    expect(backend.calls.find((c) => c.cmd === 'save_master_address')!.args).toEqual({ address: wallet.address });
    // The chain guard moved the wallet to the testnet's settlement chain.
    await until(() => wallet.chainId === 421614, 'the switch to Arbitrum Sepolia');

    // The documentation link goes to the system browser, the page stays.
    await page().getByRole('link', { name: /API wallet/ }).click();
    await until(() => backend.names().includes('plugin:opener|open_url'), 'the opener');
    expect(backend.calls.find((c) => c.cmd === 'plugin:opener|open_url')!.args).toEqual({
      url: 'https://hyperliquid.gitbook.io/hyperliquid-docs/for-developers/api/nonces-and-api-wallets',
    });
    expect(page().url()).toBe(`${server.url}/`);

    await page().getByRole('button', { name: 'Continue' }).click();
    await until(async () => (await step()) === 'agent-deposit', 'the deposit step');
    // Funded meanwhile: a refresh shows it and lets the user on.
    exchange.info.clearinghouseState = (body) => ({ marginSummary: { accountValue: body.user === AGENT ? '12.5' : '50' } });
    await page().getByRole('button', { name: 'Refresh Hyperliquid balance' }).click();
    await page().getByRole('button', { name: 'Finish Setup' }).click();
    // Empty again by the confirmation: it falls back to the agent's account.
    exchange.info.clearinghouseState = (body) => ({ marginSummary: { accountValue: body.user === AGENT ? '12.5' : '0' } });
    await page().getByRole('button', { name: 'Authorize Agent' }).click();
    await page().getByText("You're All Set").waitFor();
    // The master account is empty on the test exchange, the agent's holds 12.5.
    await page().getByText('$12.50 USDC').waitFor();
    await shoot('confirmation-testnet.png');
    const infos = exchange.requests.filter((r) => r.path === '/info');
    expect(infos.every((r) => r.network === 'testnet')).toBe(true);
    await page().getByRole('button', { name: 'Go to Dashboard' }).click();
    await page().getByTestId('dashboard').waitFor();
  });

  it('restores a remembered wallet and takes a returning user with an approved agent to the dashboard', async () => {
    storedAgent = AGENT;
    exchange.info.userRole = () => ({ role: 'agent', data: { user: wallet.address.toLowerCase() } });
    await page().goto(server.url);
    await page().getByRole('button', { name: 'Get Started' }).click();
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
    await page().getByTestId('dashboard').waitFor();

    // A new page life: the session comes back without a dialog and without a click.
    backend.calls.length = 0;
    await page().reload();
    await page().getByTestId('dashboard').waitFor();
    // Then the dashboard's own polls.
    expect(backend.names().filter((n) => n !== 'check_balance' && !n.startsWith('plugin:updater')).slice(0, 3)).toEqual(['set_network', 'agent_wallet_address', 'save_master_address']);
    expect(backend.calls.find((c) => c.cmd === 'save_master_address')!.args).toEqual({ address: wallet.address });
    expect(await page().getByRole('dialog').count()).toBe(0);
  });

  it('leads a known agent that the exchange does not know back to funding', async () => {
    storedAgent = AGENT;
    await page().goto(server.url);
    await page().getByRole('button', { name: 'Get Started' }).click();
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
    await page().getByText('Fund Hyperliquid').waitFor();
    expect(backend.names()).not.toContain('generate_wallet');
    expect(exchange.requests.find((r) => r.body.type === 'userRole')!.body).toEqual({ type: 'userRole', user: AGENT });
  });

  it('returns to the wallet step when the wallet ends the connection mid-flow', async () => {
    await page().goto(server.url);
    await page().getByRole('button', { name: 'Get Started' }).click();
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
    await page().getByRole('button', { name: 'Continue' }).click();
    await page().getByText('Fund Hyperliquid').waitFor();
    wallet.disconnect();
    await page().getByText('Connect Your Wallet').waitFor();
    expect(session.console).toContain('[onboarding] genuine disconnect — resetting to connect-wallet');

    // Connecting again finds the agent made a moment ago: no second generation.
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
    await page().getByText('Fund Hyperliquid').waitFor();
    expect(backend.names().filter((n) => n === 'generate_wallet')).toHaveLength(1);
  });

  it('signs typed data and sends transactions with the test wallet', async () => {
    await page().goto(server.url);
    const typed = {
      domain: { name: 'HyperliquidSignTransaction', version: '1', chainId: 421614, verifyingContract: '0x0000000000000000000000000000000000000000' as Hex },
      types: {
        'HyperliquidTransaction:ApproveAgent': [
          { name: 'hyperliquidChain', type: 'string' },
          { name: 'agentAddress', type: 'address' },
          { name: 'agentName', type: 'string' },
          { name: 'nonce', type: 'uint64' },
        ],
      },
      primaryType: 'HyperliquidTransaction:ApproveAgent' as const,
      message: { hyperliquidChain: 'Testnet', agentAddress: AGENT as Hex, agentName: '', nonce: 1700000000000n },
    };
    const [signature, hash] = await page().evaluate(
      async ([message, from]) => {
        const eth = (window as unknown as { ethereum: { request(a: object): Promise<string> } }).ethereum;
        await eth.request({ method: 'eth_requestAccounts' });
        const sig = await eth.request({ method: 'eth_signTypedData_v4', params: [from, message] });
        const tx = await eth.request({ method: 'eth_sendTransaction', params: [{ from, to: from, data: '0x' }] });
        return [sig, tx];
      },
      [
        JSON.stringify({ ...typed, message: { ...typed.message, nonce: '1700000000000' } }),
        wallet.address,
      ] as const,
    );
    expect(await recoverTypedDataAddress({ ...typed, signature: signature as Hex })).toBe(wallet.address);
    expect(chain.transactions.map((t) => [t.hash, t.from, t.chainId])).toEqual([[hash, wallet.address, 1]]);
  });
});
