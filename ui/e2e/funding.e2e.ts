// The deposit, the agent's authorisation, the account badge and the update banner in a real
// browser, with the test wallet, the test chain, the test exchange and a loopback update server.
import { generateKeyPairSync, sign } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import { encodeFunctionData, erc20Abi, recoverTypedDataAddress, type Hex } from 'viem';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { profileFor } from '../src/shell/network';
import { scriptedBackend, type BrowserBackend } from './support/backend';
import { openPage, type PageSession } from './support/browser';
import { FakeChain } from './support/chain';
import { FakeExchange } from './support/exchange';
import { closeChecked, until, usePageServer } from './support/suite';
import { TestWallet } from './support/wallet';

const AGENT = '0x2222222222222222222222222222222222222222';
const testnet = profileFor('testnet');

const server = usePageServer();
let session: PageSession;
let backend: BrowserBackend;
let exchange: FakeExchange;
let chain: FakeChain;
let wallet: TestWallet;
let masterValue: string;

beforeEach(async () => {
  session = await openPage();
  masterValue = '0';
  backend = await scriptedBackend(session.page, {
    set_network: () => null,
    agent_wallet_address: () => AGENT,
    save_master_address: () => null,
    check_balance: () => ({ balance: 1234.5 }),
    stop_bot: () => null,
  });
  chain = new FakeChain();
  exchange = new FakeExchange({
    userRole: () => ({ role: 'missing' }),
    clearinghouseState: (body) => ({ marginSummary: { accountValue: body.user === AGENT ? '0' : masterValue } }),
    spotClearinghouseState: () => ({ balances: [{ coin: 'USDC', total: '0.5' }] }),
  });
  wallet = new TestWallet(chain, 421614);
  await wallet.inject(session.page);
  await chain.route(session.page);
  await exchange.route(session.page);
});

afterEach(() => closeChecked(session));

const page = () => session.page;

// Testnet, a known agent the exchange does not know yet: the flow lands on the deposit step.
async function toDeposit() {
  await page().goto(server.url);
  await page().evaluate(() => localStorage.setItem('velmora:network', 'testnet'));
  await page().reload();
  await page().getByRole('button', { name: 'Get Started' }).click();
  await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
  await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
  await page().getByText('Fund Hyperliquid').waitFor();
}

const depositButton = () => page().getByRole('button', { name: /^Deposit \$/ });

describe('deposit', () => {
  it('shows the account value, sends the transfer on the settlement chain and waits for the funds', async () => {
    await toDeposit();
    // Perpetuals 0 and spot USDC 0.5.
    await page().getByText('$0.50').waitFor();
    await page().getByLabel('Amount to deposit').fill('9.99');
    await page().getByRole('button', { name: 'Deposit $9.99 USDC' }).click();
    await page().getByText('Minimum deposit is $10 USDC').waitFor();
    expect(chain.transactions).toEqual([]);

    await page().getByLabel('Amount to deposit').fill('12.3456789');
    await page().getByRole('button', { name: 'Deposit $12.3456789 USDC' }).click();
    await until(() => chain.transactions.length === 1, 'the transfer');
    const tx = chain.transactions[0]!;
    expect(tx.chainId).toBe(421614);
    expect(tx.from).toBe(wallet.address);
    expect(tx.to?.toLowerCase()).toBe(testnet.usdcAddress.toLowerCase());
    expect(tx.data).toBe(
      encodeFunctionData({ abi: erc20Abi, functionName: 'transfer', args: [testnet.hlBridgeAddress, 12_345_679n] }),
    );

    // The funds arrive on the exchange; the page sees them at its next 10 s read, not before.
    const readsAtReceipt = exchange.requests.filter((r) => r.body.type === 'clearinghouseState').length;
    masterValue = '12.3456';
    await new Promise((r) => setTimeout(r, 3000));
    expect(exchange.requests.filter((r) => r.body.type === 'clearinghouseState').length).toBe(readsAtReceipt);
    await page().getByText("Your Hyperliquid account is funded. You're ready to trade.").waitFor({ timeout: 20_000 });
    await page().getByText('$12.85').waitFor();
    // Funded: the polling stops.
    const reads = exchange.requests.filter((r) => r.body.type === 'clearinghouseState').length;
    await new Promise((r) => setTimeout(r, 11_000));
    expect(exchange.requests.filter((r) => r.body.type === 'clearinghouseState').length).toBe(reads);
  });

  it('asks a wallet on another chain to switch, and sends nothing while it stays there', async () => {
    await toDeposit();
    await page().getByText('$0.50').waitFor();
    // The user moves the wallet to Ethereum and refuses to move back.
    wallet.refuseSwitch = true;
    wallet.chainId = 1;
    await page().evaluate(() =>
      (window as unknown as { ethereum: { __emit(e: string, p: unknown): void } }).ethereum.__emit('chainChanged', '0x1'),
    );
    await until(() => wallet.requests.some((r) => r.method === 'wallet_switchEthereumChain'), 'the chain guard');
    await new Promise((r) => setTimeout(r, 500));
    const switchesBefore = wallet.requests.filter((r) => r.method === 'wallet_switchEthereumChain').length;
    await depositButton().click();
    await page().getByText('Switch your wallet to Arbitrum Sepolia to deposit. Nothing was sent.').waitFor();
    expect(wallet.requests.filter((r) => r.method === 'wallet_switchEthereumChain').length).toBe(switchesBefore + 1);
    expect(chain.transactions).toEqual([]);

    // Now the user accepts the switch: the transfer goes out on Arbitrum Sepolia.
    wallet.refuseSwitch = false;
    await depositButton().click();
    await until(() => chain.transactions.length === 1, 'the transfer');
    expect(chain.transactions[0]!.chainId).toBe(421614);
    expect(wallet.chainId).toBe(421614);
  });

  it('shows a failed balance read', async () => {
    delete exchange.info.clearinghouseState;
    await toDeposit();
    await page().getByText('Failed to load HL balance: Error: Hyperliquid perps info request failed: 422').waitFor();
  });
});

describe('agent authorisation', () => {
  async function toAuthorize() {
    masterValue = '50';
    await toDeposit();
    await page().getByRole('button', { name: 'Finish Setup' }).click();
    await page().getByText('Authorize Your Agent').waitFor();
  }

  it('sends the approval with a signature that recovers to the wallet', async () => {
    await toAuthorize();
    await page().getByRole('button', { name: 'Authorize Agent' }).click();
    await page().getByText("You're All Set").waitFor();
    const sent = exchange.requests.filter((r) => r.path === '/exchange');
    expect(sent).toHaveLength(1);
    expect(sent[0]!.network).toBe('testnet');
    const body = sent[0]!.body as {
      action: Record<string, unknown>;
      nonce: number;
      signature: { r: Hex; s: Hex; v: number };
      vaultAddress: null;
    };
    expect(Object.keys(body)).toEqual(['action', 'nonce', 'signature', 'vaultAddress']);
    expect(body.action).toEqual({
      type: 'approveAgent',
      hyperliquidChain: 'Testnet',
      signatureChainId: '0x66eee',
      agentAddress: AGENT,
      agentName: '',
      nonce: body.nonce,
    });
    expect(Object.keys(body.action)).toEqual(['type', 'hyperliquidChain', 'signatureChainId', 'agentAddress', 'agentName', 'nonce']);
    expect(body.vaultAddress).toBeNull();
    expect([27, 28]).toContain(body.signature.v);
    const signer = await recoverTypedDataAddress({
      domain: { name: 'HyperliquidSignTransaction', version: '1', chainId: 421614, verifyingContract: '0x0000000000000000000000000000000000000000' },
      types: {
        'HyperliquidTransaction:ApproveAgent': [
          { name: 'hyperliquidChain', type: 'string' },
          { name: 'agentAddress', type: 'address' },
          { name: 'agentName', type: 'string' },
          { name: 'nonce', type: 'uint64' },
        ],
      },
      primaryType: 'HyperliquidTransaction:ApproveAgent',
      message: { hyperliquidChain: 'Testnet', agentAddress: AGENT, agentName: '', nonce: BigInt(body.nonce) },
      signature: { r: body.signature.r, s: body.signature.s, v: BigInt(body.signature.v) },
    });
    expect(signer).toBe(wallet.address);
  });

  it('shows the text of each failure and can be tried again', async () => {
    await toAuthorize();
    const authorize = () => page().getByRole('button', { name: 'Authorize Agent' });
    const cases: { name: string; arrange: () => void; text: string | RegExp }[] = [
      {
        name: 'wallet refuses',
        arrange: () => (wallet.refuseSign = true),
        text: 'Signature rejected. You can try again — this is free.',
      },
      {
        name: 'deposit first',
        arrange: () => {
          wallet.refuseSign = false;
          exchange.exchangeAnswer = () => ({ status: 'err', response: 'Must deposit before performing actions. User: 0xabc' });
        },
        text: 'Hyperliquid requires a deposit before authorizing an agent. Please deposit USDC to your Hyperliquid account first, then try again.',
      },
      {
        name: 'other refusal',
        arrange: () => (exchange.exchangeAnswer = () => ({ status: 'err', response: 'Agent address taken' })),
        text: 'Hyperliquid rejected the approval: "Agent address taken"',
      },
      {
        name: 'failed request',
        arrange: () => {
          exchange.exchangeStatus = 500;
          exchange.exchangeAnswer = () => ({ error: 'busy' });
        },
        text: 'Hyperliquid exchange request failed: 500 {"error":"busy"}',
      },
    ];
    for (const c of cases) {
      c.arrange();
      await authorize().click();
      await page().getByRole('alert').getByText(c.text, { exact: true }).waitFor();
      expect(await authorize().isEnabled(), c.name).toBe(true);
    }
    // Every attempt had its own nonce.
    const nonces = exchange.requests.filter((r) => r.path === '/exchange').map((r) => r.body.nonce);
    expect(new Set(nonces).size).toBe(nonces.length);
  });
});

describe('account badge', () => {
  it('shows the balances and the menu, copies, and switches the network back', async () => {
    // ETH balances are read through the chains' multicall contract, which may batch several
    // rounds' reads into one call: the test chain answers each read in the batch with 1 ETH.
    await session.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await toDeposit();
    const badge = page().getByRole('button', { name: 'Wallet options' });
    await badge.getByText('1,234.50 USDC').waitFor();
    const rounds = backend.names().filter((n) => n === 'check_balance').length;
    await badge.click();
    const menu = page().getByRole('menu');
    await menu.getByText('Balances').waitFor();
    // Each read of the round the menu's opening starts lands on its own: wait for all of them.
    const rows = () =>
      menu.locator('[data-testid^="balance:"]').evaluateAll((els) => els.map((e) => `${e.getAttribute('data-testid')} = ${e.textContent}`));
    const balances = [
      'balance:USDC Arbitrum Sepolia = 1,234.50',
      'balance:ETH Arbitrum Sepolia = 1.0000 ETH',
      'balance:ETH Sepolia L1 = 1.0000 ETH',
      'balance:USDC Hyperliquid = 0.50',
    ];
    await until(async () => JSON.stringify(await rows()) === JSON.stringify(balances), 'the balances').catch(() => undefined);
    expect(await rows()).toEqual(balances);

    await menu.getByRole('menuitem', { name: 'Copy address' }).click();
    await menu.getByText('Copied!').waitFor();
    expect(await page().evaluate(() => navigator.clipboard.readText())).toBe(wallet.address);
    await menu.getByText('Copy address').waitFor({ timeout: 5000 });

    // Closing by a click outside: a second round of reads on opening, a third on closing.
    await page().getByTestId('menu-backdrop').click();
    await until(() => backend.names().filter((n) => n === 'check_balance').length >= rounds + 2, 'two more rounds');
    expect(await page().getByRole('menu').count()).toBe(0);

    // The testnet badge switches back to mainnet.
    await Promise.all([page().waitForEvent('load'), page().getByRole('button', { name: 'Testnet' }).click()]);
    expect(await page().evaluate(() => localStorage.getItem('velmora:network'))).toBe('mainnet');
    await page().getByText('Welcome to Velmora').waitFor();
    expect(await page().getByRole('button', { name: 'Testnet' }).count()).toBe(0);
  });

  it('shows unknown balances as "—" and disconnects with the wallet storage cleared', async () => {
    backend.handlers.check_balance = () => {
      throw 'RPC call failed: down';
    };
    await toDeposit();
    const badge = page().getByRole('button', { name: 'Wallet options' });
    await badge.getByText('— USDC').waitFor();
    await page().evaluate(() => localStorage.setItem('wc@2:client//session', 'x'));
    await badge.click();
    await page().getByRole('menuitem', { name: 'Disconnect wallet' }).click();
    await page().getByRole('button', { name: 'Connect wallet' }).waitFor();
    const keys = await page().evaluate(() => Object.keys(localStorage));
    expect(keys.filter((k) => k.startsWith('wc@') || k.startsWith('wagmi.') || k.startsWith('rk-'))).toEqual([]);
    expect(keys).toContain('velmora:network');
  });
});

// The update server of a release: the manifest and the signed program, on loopback.
describe('update banner', () => {
  let updates: Server;
  let base: string;
  const program = Buffer.from('#!/bin/sh\necho velmora 9.9.9\n'.repeat(200));
  const keys = generateKeyPairSync('ed25519');
  let offered = true;
  let badSignature = false;

  beforeAll(async () => {
    updates = createServer((req, res) => {
      if (req.url === '/latest.json') {
        const signature = sign(null, badSignature ? Buffer.from('other') : program, keys.privateKey).toString('base64');
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(
          JSON.stringify(
            offered
              ? { version: '9.9.9', notes: '', pub_date: '', platforms: { 'linux-x86_64': { url: `${base}/velmora`, signature } } }
              : { version: '0.0.1', platforms: {} },
          ),
        );
      } else if (req.url === '/velmora') {
        res.writeHead(200, { 'Content-Length': String(program.length) });
        res.end(program);
      } else {
        res.writeHead(404).end();
      }
    });
    await new Promise<void>((ok) => updates.listen(0, '127.0.0.1', ok));
    const address = updates.address() as { port: number };
    base = `http://127.0.0.1:${address.port}`;
  });
  afterAll(() => new Promise<void>((ok) => updates.close(() => ok())));

  // The self-updater's commands as the window shell answers them: check against the manifest,
  // download, verify the Ed25519 signature, report progress on the page's channel.
  function shellUpdater(installed: Buffer[]) {
    let rid = 0;
    const releases = new Map<number, { version: string; url: string; signature: string }>();
    const emit = (channel: string, payload: unknown) =>
      page().evaluate(
        ([c, p]) => document.dispatchEvent(new CustomEvent('velmora:event', { detail: JSON.stringify({ event: c, payload: p }) })),
        [channel, payload] as const,
      );
    backend.handlers['plugin:updater|check'] = async () => {
      const manifest = (await (await fetch(`${base}/latest.json`)).json()) as {
        version: string;
        platforms: Record<string, { url: string; signature: string }>;
      };
      const release = manifest.platforms['linux-x86_64'];
      if (!release || manifest.version <= '0.1.39') return null;
      releases.set(++rid, { version: manifest.version, ...release });
      return { rid, currentVersion: '0.1.39', version: manifest.version, date: '', body: '' };
    };
    backend.handlers['plugin:updater|download_and_install'] = async (args) => {
      const release = releases.get(Number(args.rid));
      if (!release) throw 'no such update';
      const channel = String(args.onEvent);
      await emit(channel, { event: 'Started', data: {} });
      const bytes = Buffer.from(await (await fetch(release.url)).arrayBuffer());
      const { verify } = await import('node:crypto');
      if (!verify(null, bytes, keys.publicKey, Buffer.from(release.signature, 'base64'))) throw 'signature verification failed';
      await emit(channel, { event: 'Progress', data: { chunkLength: bytes.length } });
      await emit(channel, { event: 'Finished', data: {} });
      installed.push(bytes);
      return null;
    };
    backend.handlers['plugin:process|restart'] = () => null;
  }

  async function toDashboard() {
    exchange.info.userRole = () => ({ role: 'agent', data: { user: wallet.address.toLowerCase() } });
    await page().goto(server.url);
    await page().getByRole('button', { name: 'Get Started' }).click();
    await page().getByRole('button', { name: 'Connect Wallet', exact: true }).click();
    await page().getByRole('dialog').getByText('Velmora Test Wallet').first().click();
    await page().getByTestId('dashboard').waitFor();
  }

  it('checks, installs a verified update and restarts', async () => {
    offered = true;
    badSignature = false;
    const installed: Buffer[] = [];
    shellUpdater(installed);
    await toDashboard();
    const banner = page().getByTestId('update-banner');
    await banner.getByText('Update Available').waitFor();
    await banner.getByText('v9.9.9 is ready to install.').waitFor();
    await banner.getByRole('button', { name: 'INSTALL' }).click();
    await banner.getByText('Update Installed').waitFor();
    await banner.getByText('Restart to apply v9.9.9.').waitFor();
    expect(installed).toEqual([program]);
    await banner.getByRole('button', { name: 'RESTART NOW' }).click();
    await until(() => backend.names().includes('plugin:process|restart'), 'the restart');
    expect(backend.names().filter((n) => n.startsWith('plugin:'))).toEqual([
      'plugin:updater|check',
      'plugin:updater|check',
      'plugin:updater|download_and_install',
      'plugin:process|restart',
    ]);
  });

  it('hides the banner when the signature does not verify, and on LATER', async () => {
    offered = true;
    badSignature = true;
    const installed: Buffer[] = [];
    shellUpdater(installed);
    await toDashboard();
    const banner = page().getByTestId('update-banner');
    await banner.getByRole('button', { name: 'INSTALL' }).click();
    await until(() => backend.names().includes('plugin:updater|download_and_install'), 'the download');
    await until(async () => (await banner.count()) === 0, 'the banner to hide');
    expect(installed).toEqual([]);

    await page().reload();
    await banner.getByRole('button', { name: 'LATER' }).click();
    expect(await banner.count()).toBe(0);
  });
});
