// The four onboarding screens of this page: their texts, their back-end calls and the account value
// the confirmation shows; the network switch in both modes.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../test/backend';
import { accountState, scriptedExchange } from '../test/exchange';
import { testWallet, WithWallet } from '../test/wallet';
import { AgentCreateScreen } from './AgentCreateScreen';
import { ConfirmationScreen } from './ConfirmationScreen';
import { ConnectWalletScreen } from './ConnectWalletScreen';
import { WelcomeScreen } from './WelcomeScreen';

const MASTER = '0x1111111111111111111111111111111111111111';
const AGENT = '0x2222222222222222222222222222222222222222';

let backend: ScriptedBackend;
beforeEach(() => {
  backend = scriptedBackend();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  backend.stop();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const wrap = (ui: React.ReactNode) => render(<WithWallet wallet={testWallet(MASTER as `0x${string}`)}>{ui}</WithWallet>);
const text = () => document.body.textContent ?? '';

describe('WelcomeScreen', () => {
  it('shows its texts and continues on "Get Started"', () => {
    const onContinue = vi.fn();
    wrap(<WelcomeScreen onContinue={onContinue} />);
    for (const t of [
      'Welcome to Velmora',
      "Let's get your trading engine running.",
      'Automated trading engine',
      'Velmora runs a proprietary multi-timeframe strategy on Hyperliquid on your behalf.',
      'Hyperliquid',
      'A decentralized perpetuals exchange. Your engine trades there using your funds.',
      'You stay in control',
      'You connect your existing crypto wallet. Velmora trades — only you can withdraw.',
      'Non-custodial',
      'We never touch your funds. All keys stay on your device; a dedicated agent wallet handles trading only.',
    ]) {
      expect(screen.getByText(t)).toBeTruthy();
    }
    expect(screen.getByAltText('Velmora').getAttribute('src')).toBe('/logo.png');
    expect(document.querySelectorAll('.spotlight-card')).toHaveLength(4);
    // The network switch in mainnet mode: Mainnet selected, a click on it does nothing.
    const group = screen.getByRole('radiogroup', { name: 'Network selection' });
    expect(group).toBeTruthy();
    expect(screen.getByRole('radio', { name: 'Mainnet' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('radio', { name: 'Mainnet' }));
    expect(window.localStorage.getItem('velmora:network')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
    expect(onContinue).toHaveBeenCalledTimes(1);
  });
});

describe('NetworkToggle in testnet mode', () => {
  it('selects Testnet; "Mainnet" stores mainnet and reloads, "Testnet" does nothing', async () => {
    window.localStorage.setItem('velmora:network', 'testnet');
    vi.resetModules();
    const network = await import('../shell/network');
    const { NetworkToggle } = await import('./NetworkToggle');
    const reload = vi.spyOn(network.pageReload, 'reload').mockImplementation(() => {});
    render(<NetworkToggle />);
    expect(screen.getByRole('radio', { name: 'Testnet' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('radio', { name: 'Mainnet' }).getAttribute('aria-checked')).toBe('false');
    fireEvent.click(screen.getByRole('radio', { name: 'Testnet' }));
    expect(reload).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('radio', { name: 'Mainnet' }));
    expect(window.localStorage.getItem('velmora:network')).toBe('mainnet');
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('ConnectWalletScreen', () => {
  it('shows its texts, forgets WalletConnect sessions on each mount and goes back', () => {
    const onBack = vi.fn();
    for (let i = 0; i < 2; i++) {
      window.localStorage.setItem('wc@2:core:0.3//keychain', 'x');
      window.localStorage.setItem('wagmi.store', 'x');
      const { unmount } = wrap(<ConnectWalletScreen onBack={onBack} />);
      expect(window.localStorage.getItem('wc@2:core:0.3//keychain')).toBeNull();
      expect(window.localStorage.getItem('wagmi.store')).toBe('x');
      expect(screen.getByText('Connect Your Wallet')).toBeTruthy();
      expect(
        screen.getByText(
          'Connect your existing wallet using WalletConnect. Scan the QR code with your mobile wallet app.',
        ),
      ).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Connect Wallet' })).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: /Back/ }));
      unmount();
    }
    expect(onBack).toHaveBeenCalledTimes(2);
  });
});

describe('AgentCreateScreen', () => {
  it('shows a stored agent without generating one', async () => {
    backend.handlers.agent_wallet_address = () => AGENT;
    const onGenerated = vi.fn();
    wrap(<AgentCreateScreen onGenerated={onGenerated} />);
    expect(screen.getByText('Creating your trading agent...')).toBeTruthy();
    await screen.findByText('Trading Agent Created');
    expect(backend.names()).toEqual(['agent_wallet_address']);
    expect(text()).toContain(
      'Velmora created a dedicated API wallet to sign trades on your behalf. It can only place and cancel orders — it cannot withdraw funds or access your main wallet.',
    );
    expect(text()).toContain(
      "The agent's private key is stored locally on this device and never transmitted. You'll deposit USDC to Hyperliquid and then authorize this agent with a free signature.",
    );
    const link = screen.getByRole('link', { name: /API wallet/ });
    expect(link.getAttribute('href')).toBe(
      'https://hyperliquid.gitbook.io/hyperliquid-docs/for-developers/api/nonces-and-api-wallets',
    );
    expect(link.getAttribute('target')).toBe('_blank');
    expect(link.getAttribute('rel')).toBe('noopener noreferrer');
    fireEvent.click(screen.getByRole('button', { name: /Continue/ }));
    expect(onGenerated).toHaveBeenCalledWith(AGENT);
  });

  it('generates one when none is stored', async () => {
    backend.handlers.agent_wallet_address = () => null;
    backend.handlers.generate_wallet = () => ({ address: AGENT });
    wrap(<AgentCreateScreen onGenerated={() => {}} />);
    await screen.findByText(AGENT);
    expect(backend.names()).toEqual(['agent_wallet_address', 'generate_wallet']);
  });

  it('shows the back end error text without a retry', async () => {
    backend.handlers.agent_wallet_address = () => '';
    backend.handlers.generate_wallet = () => {
      throw 'wallet generation failed: secret store locked';
    };
    wrap(<AgentCreateScreen onGenerated={() => {}} />);
    await screen.findByText('wallet generation failed: secret store locked');
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('ConfirmationScreen', () => {
  const cases: { name: string; master: unknown; agent: unknown; agentAddress: string; detail: string; ok: boolean }[] = [
    { name: 'funded master', master: '250.5', agent: '7', agentAddress: AGENT, detail: '$250.50 USDC', ok: true },
    { name: 'agent value when the master has none', master: '0', agent: '12.5', agentAddress: AGENT, detail: '$12.50 USDC', ok: true },
    { name: 'both empty', master: '0', agent: '0', agentAddress: AGENT, detail: 'Not funded', ok: false },
    { name: 'both failing', master: 500, agent: 500, agentAddress: AGENT, detail: 'Not funded', ok: false },
    { name: 'no agent', master: '0', agent: '99', agentAddress: '', detail: 'Not funded', ok: false },
    { name: 'thousands', master: '1234567.891', agent: '0', agentAddress: AGENT, detail: '$1,234,567.89 USDC', ok: true },
  ];
  it.each(cases)('$name', async ({ master, agent, agentAddress, detail, ok }) => {
    scriptedExchange({
      clearinghouseState: (body) => {
        const v = body.user === MASTER ? master : agent;
        return typeof v === 'number' ? [v, {}] : accountState(v as string);
      },
      spotClearinghouseState: () => ({ balances: [] }),
    });
    wrap(
      <ConfirmationScreen walletAddress={MASTER} agentAddress={agentAddress} onGoToDashboard={() => {}} onBack={() => {}} />,
    );
    expect(screen.getByText("You're All Set")).toBeTruthy();
    expect(screen.getByText('Your trading engine is configured and ready to go.')).toBeTruthy();
    expect(screen.getByText('0x1111...1111')).toBeTruthy();
    expect(screen.getByText(agentAddress ? '0x2222...2222' : 'Not created')).toBeTruthy();
    const row = () => document.querySelector('[data-row="Hyperliquid account"]')!;
    await waitFor(() => expect(row().textContent).toContain(detail));
    expect(row().getAttribute('data-ok')).toBe(String(ok));
  });

  it('fetches nothing without a wallet address and shows "—"', async () => {
    const exchange = scriptedExchange({});
    const onGo = vi.fn();
    const onBack = vi.fn();
    wrap(<ConfirmationScreen walletAddress="" agentAddress={AGENT} onGoToDashboard={onGo} onBack={onBack} />);
    expect(document.querySelector('[data-row="Hyperliquid account"]')!.textContent).toContain('—');
    expect(exchange.info()).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /Go to Dashboard/ }));
    fireEvent.click(screen.getByRole('button', { name: /Back to setup/ }));
    expect([onGo.mock.calls.length, onBack.mock.calls.length]).toEqual([1, 1]);
  });
});
