// The onboarding flow against a scripted back end, a scripted exchange and a mock wallet: every
// step and transition, the known-agent check with the exchange, and disconnects mid-flow.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../test/backend';
import { accountState, scriptedExchange } from '../test/exchange';
import { testWallet, WithWallet, type TestWallet } from '../test/wallet';
import { OnboardingFlow, resetLastHandledAddress } from './OnboardingFlow';

const MASTER = '0x1111111111111111111111111111111111111111';
const OTHER = '0x3333333333333333333333333333333333333333';
const AGENT = '0x2222222222222222222222222222222222222222';
const NEW_AGENT = '0x4444444444444444444444444444444444444444';

let backend: ScriptedBackend;
let exchange: ReturnType<typeof scriptedExchange>;
let wallet: TestWallet;
let onComplete: ReturnType<typeof vi.fn>;

function mount(strict = false) {
  const flow = <OnboardingFlow onComplete={onComplete} />;
  return render(<WithWallet wallet={wallet}>{strict ? <StrictMode>{flow}</StrictMode> : flow}</WithWallet>);
}

const stepOf = () => document.querySelector('[data-step]')?.getAttribute('data-step');
const atStep = (step: string) => waitFor(() => expect(stepOf()).toBe(step));
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));

beforeEach(() => {
  resetLastHandledAddress();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  wallet = testWallet(MASTER as `0x${string}`, OTHER as `0x${string}`);
  onComplete = vi.fn();
  let stored: string | null = null;
  backend = scriptedBackend({
    agent_wallet_address: () => stored,
    generate_wallet: () => {
      stored = NEW_AGENT;
      return { address: NEW_AGENT };
    },
    save_master_address: () => null,
  });
  exchange = scriptedExchange({
    userRole: () => ({ role: 'missing' }),
    clearinghouseState: () => accountState('0'),
    spotClearinghouseState: () => ({ balances: [] }),
  });
});

afterEach(() => {
  backend.stop();
  exchange.stop();
  vi.restoreAllMocks();
});

// The flow alone: the badge, the banner and the two exchange screens (their own tests drive them
// with a wallet and the exchange) stand in as plain steps here.
vi.mock('../dashboard/AccountBadge', () => ({ AccountBadge: () => null }));
vi.mock('../dashboard/UpdateBanner', () => ({ UpdateBanner: () => null }));
vi.mock('./DepositScreen', () => ({
  DepositScreen: ({ onDeposited, onBack }: { onDeposited: () => void; onBack: () => void }) => (
    <>
      <button type="button" onClick={onDeposited}>
        Finish Setup
      </button>
      <button type="button" onClick={onBack}>
        Back
      </button>
    </>
  ),
}));
vi.mock('./AuthorizeAgentScreen', () => ({
  AuthorizeAgentScreen: ({ agentAddress, onApproved }: { agentAddress: string; onApproved: () => void }) => (
    <>
      <span>{`${agentAddress.slice(0, 6)}...${agentAddress.slice(-4)}`}</span>
      <button type="button" onClick={onApproved}>
        Authorize Agent
      </button>
    </>
  ),
}));

describe('OnboardingFlow', () => {
  it('leads a new user from the welcome screen through every step to the dashboard', async () => {
    mount();
    expect(stepOf()).toBe('inform');
    expect(screen.queryByLabelText('Setup progress')).toBeNull();
    click(/Get Started/);
    await atStep('connect-wallet');
    expect(screen.getByRole('listitem', { current: 'step' }).textContent).toContain('Wallet');
    click(/Back/);
    await atStep('inform');
    click(/Get Started/);

    await wallet.connectWallet();
    await atStep('agent-generate');
    // The flow's lookup, the master address, then the agent screen's own lookup and one generation.
    expect(backend.names()).toEqual([
      'agent_wallet_address',
      'save_master_address',
      'agent_wallet_address',
      'generate_wallet',
    ]);
    expect(backend.calls[1]!.args).toEqual({ address: MASTER });
    await screen.findByText('Trading Agent Created');
    expect(screen.getByTestId('agent-address').textContent).toBe(NEW_AGENT);

    click(/Continue/);
    await atStep('agent-deposit');
    click(/Back/);
    await atStep('agent-generate');
    await screen.findByText(NEW_AGENT);
    expect(backend.names().filter((n) => n === 'generate_wallet')).toHaveLength(1);
    click(/Continue/);
    await atStep('agent-deposit');

    click('Finish Setup');
    await atStep('agent-approve');
    const items = screen.getAllByRole('listitem').filter((li) => li.hasAttribute('data-state'));
    expect(items.map((li) => li.getAttribute('data-state'))).toEqual(['done', 'current', 'upcoming', 'upcoming']);

    click(/Authorize Agent/);
    await atStep('confirmation');
    expect(backend.calls.at(-1)).toEqual({ cmd: 'save_master_address', args: { address: MASTER } });
    expect(screen.getByText('0x1111...1111')).toBeTruthy();
    expect(screen.getByText('0x4444...4444')).toBeTruthy();
    await screen.findByText('Not funded');

    click(/Back to setup/);
    await atStep('agent-deposit');
    click('Finish Setup');
    click(/Authorize Agent/);
    await atStep('confirmation');
    expect(onComplete).not.toHaveBeenCalled();
    click(/Go to Dashboard/);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('takes a returning user whose agent the exchange knows as authorised straight to the dashboard', async () => {
    backend.handlers.agent_wallet_address = () => AGENT;
    // The exchange writes the master address in its own letter case.
    exchange.handlers.userRole = () => ({ role: 'agent', data: { user: MASTER.toUpperCase().replace('0X', '0x') } });
    mount();
    await wallet.connectWallet();
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(backend.names()).toEqual(['agent_wallet_address', 'save_master_address']);
    expect(exchange.info().map((r) => r.body)).toEqual([{ type: 'userRole', user: AGENT }]);
    expect(backend.names()).not.toContain('generate_wallet');
  });

  const unapproved: { name: string; role: object }[] = [
    { name: 'never approved', role: { role: 'missing' } },
    { name: 'approved by another account', role: { role: 'agent', data: { user: OTHER } } },
    { name: 'an ordinary user', role: { role: 'user' } },
  ];
  it.each(unapproved)('leads a known agent that is $name back to funding and approval', async ({ role }) => {
    backend.handlers.agent_wallet_address = () => AGENT;
    exchange.handlers.userRole = () => role;
    mount();
    await wallet.connectWallet();
    await atStep('agent-deposit');
    expect(onComplete).not.toHaveBeenCalled();
    click('Finish Setup');
    await atStep('agent-approve');
    expect(screen.getByText('0x2222...2222')).toBeTruthy();
    click(/Authorize Agent/);
    await atStep('confirmation');
    expect(screen.getByText('0x2222...2222')).toBeTruthy();
    expect(backend.names()).not.toContain('generate_wallet');
  });

  it('shows a failed role query with a retry and completes once the exchange answers', async () => {
    backend.handlers.agent_wallet_address = () => AGENT;
    exchange.handlers.userRole = () => [502, { error: 'bad gateway' }];
    mount();
    await wallet.connectWallet();
    await screen.findByText('Hyperliquid role request failed: 502');
    expect(stepOf()).toBe('inform');
    expect(onComplete).not.toHaveBeenCalled();
    exchange.handlers.userRole = () => ({ role: 'agent', data: { user: MASTER } });
    click('Retry');
    await waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1));
    expect(screen.queryByText('Hyperliquid role request failed: 502')).toBeNull();
  });

  it('counts a failing agent lookup as no agent', async () => {
    backend.handlers.agent_wallet_address = () => {
      throw 'query error: database is locked';
    };
    backend.handlers.save_master_address = () => {
      throw 'query error: database is locked';
    };
    mount();
    await wallet.connectWallet();
    await atStep('agent-generate');
    await screen.findByText('query error: database is locked');
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('resets to the wallet step on a genuine disconnect and ignores a phantom one', async () => {
    mount();
    await wallet.connectWallet();
    await atStep('agent-generate');
    click(/Continue/);
    await atStep('agent-deposit');

    await wallet.phantomDisconnect();
    expect(stepOf()).toBe('agent-deposit');
    expect(console.log).toHaveBeenCalledWith(
      '[onboarding] phantom disconnect on screen:',
      'agent-deposit',
      '— ignoring (connector still alive)',
    );

    await wallet.connectWallet();
    await wallet.genuineDisconnect();
    await atStep('connect-wallet');
    expect(console.log).toHaveBeenCalledWith('[onboarding] genuine disconnect — resetting to connect-wallet');

    // The same wallet connects again and is handled again: the stored agent is found.
    backend.calls.length = 0;
    await wallet.connectWallet();
    await atStep('agent-deposit');
    expect(backend.names()).toEqual(['agent_wallet_address', 'save_master_address']);
  });

  it('ignores a disconnect on the confirmation screen', async () => {
    mount();
    await wallet.connectWallet();
    await screen.findByText('Trading Agent Created');
    click(/Continue/);
    click('Finish Setup');
    click(/Authorize Agent/);
    await atStep('confirmation');
    await wallet.genuineDisconnect();
    expect(stepOf()).toBe('confirmation');
  });

  it('records an account switch during approval as the master address', async () => {
    mount();
    await wallet.connectWallet();
    await screen.findByText('Trading Agent Created');
    click(/Continue/);
    click('Finish Setup');
    await atStep('agent-approve');
    await wallet.switchAccount(OTHER as `0x${string}`);
    click(/Authorize Agent/);
    await atStep('confirmation');
    expect(backend.calls.at(-1)).toEqual({ cmd: 'save_master_address', args: { address: OTHER } });
    expect(screen.getByText('0x3333...3333')).toBeTruthy();
  });

  it('generates the agent once under strict mode', async () => {
    mount(true);
    await wallet.connectWallet();
    await screen.findByText('Trading Agent Created');
    expect(backend.names().filter((n) => n === 'generate_wallet')).toHaveLength(1);
    expect(screen.getByTestId('agent-address').textContent).toBe(NEW_AGENT);
  });

  it('does not act on a lookup that a disconnect overtook', async () => {
    let release!: () => void;
    backend.handlers.save_master_address = () => new Promise<null>((r) => (release = () => r(null)));
    mount();
    click(/Get Started/);
    await wallet.connectWallet();
    await waitFor(() => expect(backend.names()).toContain('save_master_address'));
    // Still on the wallet step; the connector reports its own disconnect while the lookup runs.
    await wallet.genuineDisconnect();
    await act(async () => release());
    expect(stepOf()).toBe('connect-wallet');
  });
});
