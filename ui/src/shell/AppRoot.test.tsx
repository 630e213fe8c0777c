// The page's gate: `set_network` first and alone until it settles, then onboarding, then the
// dashboard; the disconnect grace and the stabilisation window after onboarding.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptedBackend, type ScriptedBackend } from '../test/backend';
import { accountState, scriptedExchange } from '../test/exchange';
import { testWallet, WithWallet, type TestWallet } from '../test/wallet';
import { resetLastHandledAddress } from '../onboarding/OnboardingFlow';
import { AppRoot } from './AppRoot';

const MASTER = '0x1111111111111111111111111111111111111111';
const AGENT = '0x2222222222222222222222222222222222222222';

let backend: ScriptedBackend;
let exchange: ReturnType<typeof scriptedExchange>;
let wallet: TestWallet;

beforeEach(() => {
  resetLastHandledAddress();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  wallet = testWallet(MASTER as `0x${string}`);
  backend = scriptedBackend({
    set_network: () => null,
    agent_wallet_address: () => AGENT,
    save_master_address: () => null,
    stop_bot: () => {
      throw 'engine is not running';
    },
  });
  exchange = scriptedExchange({
    userRole: () => ({ role: 'agent', data: { user: MASTER } }),
    clearinghouseState: () => accountState('0'),
    spotClearinghouseState: () => ({ balances: [] }),
  });
});

afterEach(() => {
  vi.useRealTimers();
  backend.stop();
  exchange.stop();
  vi.restoreAllMocks();
});

const mount = () =>
  render(
    <WithWallet wallet={wallet}>
      <AppRoot />
    </WithWallet>,
  );

// The flow alone: the badge, the banner and the two exchange screens (their own tests drive them
// with a wallet and the exchange) stand in as plain steps here.
vi.mock('../dashboard/AccountBadge', () => ({ AccountBadge: () => null }));
vi.mock('../dashboard/UpdateBanner', () => ({ UpdateBanner: () => null }));
vi.mock('../onboarding/DepositScreen', () => ({
  DepositScreen: ({ onDeposited }: { onDeposited: () => void }) => (
    <button type="button" onClick={onDeposited}>
      Finish Setup
    </button>
  ),
}));
vi.mock('../onboarding/AuthorizeAgentScreen', () => ({
  AuthorizeAgentScreen: ({ agentAddress, onApproved }: { agentAddress: string; onApproved: () => void }) => (
    <button type="button" onClick={onApproved}>
      {`Authorize Agent ${agentAddress.slice(0, 6)}...${agentAddress.slice(-4)}`}
    </button>
  ),
}));

describe('AppRoot', () => {
  it('hands the network to the back end before anything else and waits for the answer', async () => {
    const answer = deferred();
    backend.handlers.set_network = () => answer.promise;
    mount();
    await wallet.connectWallet();
    expect(screen.getByText('Initializing...')).toBeTruthy();
    expect(backend.calls).toEqual([{ cmd: 'set_network', args: { network: 'mainnet' } }]);
    await act(async () => answer.resolve(null));
    await screen.findByTestId('dashboard');
    // Then the dashboard's own polls.
    expect(backend.names().slice(0, 3)).toEqual(['set_network', 'agent_wallet_address', 'save_master_address']);
  });

  it('logs a failed network hand-over and goes on to onboarding', async () => {
    backend.handlers.set_network = () => {
      throw 'invalid network: devnet';
    };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    mount();
    await screen.findByText('Welcome to Velmora');
    expect(error).toHaveBeenCalledWith('failed to sync network with backend', 'invalid network: devnet');
  });

  it('keeps the dashboard through a short disconnect and within the stabilisation window', async () => {
    // The page's timers under the test's control: only the test moves their clock, so the
    // machine's load cannot stretch a disconnect.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const until = async (shown: () => boolean) => {
      for (let i = 0; i < 200 && !shown(); i++) await advance(10);
      expect(shown()).toBe(true);
    };
    const onDashboard = () => screen.queryByTestId('dashboard') !== null;
    mount();
    await wallet.connectWallet();
    await until(onDashboard);

    // Within 5 s of completing onboarding: a 3 s disconnect changes nothing.
    await wallet.genuineDisconnect();
    await advance(3000);
    expect(onDashboard()).toBe(true);
    await wallet.connectWallet();
    await advance(3000);

    // After it: 1.5 s away and back keeps the dashboard and the engine.
    await wallet.genuineDisconnect();
    await advance(1500);
    await wallet.connectWallet();
    await advance(5000);
    expect(onDashboard()).toBe(true);
    expect(backend.names()).not.toContain('stop_bot');

    // 2 s away stops the engine (its refusal ignored) and brings onboarding back.
    await wallet.genuineDisconnect();
    await advance(2000);
    expect(backend.names()).toContain('stop_bot');
    expect(screen.getByText('Welcome to Velmora')).toBeTruthy();

    // The same wallet connecting again is handled again and leads back to the dashboard.
    await wallet.connectWallet();
    await until(onDashboard);
  });

  it('sends every other path back to the dashboard', async () => {
    window.history.replaceState(null, '', '/index.html');
    mount();
    await wallet.connectWallet();
    await screen.findByTestId('dashboard');
    await waitFor(() => expect(window.location.pathname).toBe('/'));
  });
});
