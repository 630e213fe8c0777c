// The deposit and authorisation screens in jsdom: the balance read, the minimum check before any
// wallet request, and what each shows without a wallet. Signing and sending run in the browser
// flows (e2e/funding.e2e.ts) with a real signing wallet.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountState, scriptedExchange } from '../test/exchange';
import { testWallet, WithWallet, type TestWallet } from '../test/wallet';
import { AuthorizeAgentScreen } from './AuthorizeAgentScreen';
import { DepositScreen } from './DepositScreen';

const MASTER = '0x1111111111111111111111111111111111111111';
const AGENT = '0x2222222222222222222222222222222222222222';

let wallet: TestWallet;
let exchange: ReturnType<typeof scriptedExchange>;
beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  wallet = testWallet(MASTER);
  exchange = scriptedExchange({
    clearinghouseState: () => accountState('100'),
    spotClearinghouseState: () => ({ balances: [{ coin: 'USDC', total: '250.5' }] }),
  });
});
afterEach(() => {
  exchange.stop();
  vi.restoreAllMocks();
});

const deposit = () => render(<WithWallet wallet={wallet}><DepositScreen onDeposited={vi.fn()} onBack={vi.fn()} /></WithWallet>);

describe('DepositScreen', () => {
  it('keeps its loading placeholder and reads nothing without a wallet', async () => {
    deposit();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.getByTestId('balance-placeholder')).toBeTruthy();
    expect(exchange.info()).toEqual([]);
  });

  it('shows the perpetuals value plus the spot USDC and lets a funded user on', async () => {
    deposit();
    await wallet.connectWallet();
    await screen.findByText('$350.50');
    expect(screen.getByText("Your Hyperliquid account is funded. You're ready to trade.")).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Finish Setup' })).toBeTruthy();
  });

  it.each(['9.99', '', 'abc'])('refuses the amount "%s" before asking the wallet', async (amount) => {
    exchange.handlers.clearinghouseState = () => accountState('0');
    exchange.handlers.spotClearinghouseState = () => ({ balances: [] });
    deposit();
    await wallet.connectWallet();
    await screen.findByText('$0.00');
    fireEvent.change(screen.getByLabelText('Amount to deposit'), { target: { value: amount } });
    fireEvent.click(screen.getByRole('button', { name: /^Deposit \$/ }));
    await screen.findByText('Minimum deposit is $10 USDC');
    expect(screen.getByRole('button', { name: /^Deposit \$/ }).hasAttribute('disabled')).toBe(false);
  });

  it('keeps the last balance when a refresh fails', async () => {
    exchange.handlers.clearinghouseState = () => accountState('3');
    exchange.handlers.spotClearinghouseState = () => ({ balances: [] });
    deposit();
    await wallet.connectWallet();
    await screen.findByText('$3.00');
    exchange.handlers.clearinghouseState = () => [503, { error: 'busy' }];
    fireEvent.click(screen.getByRole('button', { name: 'Refresh Hyperliquid balance' }));
    await screen.findByText('Failed to load HL balance: Error: Hyperliquid perps info request failed: 503');
    expect(screen.getByText('$3.00')).toBeTruthy();
  });
});

describe('AuthorizeAgentScreen', () => {
  it('shows the shortened agent and refuses without a wallet', async () => {
    const onApproved = vi.fn();
    render(<WithWallet wallet={wallet}><AuthorizeAgentScreen agentAddress={AGENT} onApproved={onApproved} /></WithWallet>);
    expect(screen.getByText('0x2222...2222')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Authorize Agent' }));
    await screen.findByText('Wallet not connected');
    await new Promise((r) => setTimeout(r, 50));
    expect(exchange.requests.filter((r) => r.url.endsWith('/exchange'))).toEqual([]);
    expect(onApproved).not.toHaveBeenCalled();
  });
});
