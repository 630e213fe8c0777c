// The chain guard asks a browser-extension wallet on another chain to move to the network's chain,
// and never asks a WalletConnect wallet.
import { connect, createConfig, getAccount } from '@wagmi/core';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, render, waitFor } from '@testing-library/react';
import { http } from 'viem';
import { describe, expect, it } from 'vitest';
import { WagmiProvider, type Config, type CreateConnectorFn } from 'wagmi';
import { mock } from 'wagmi/connectors';
import { ChainGuard } from './ChainGuard';
import { networkChains } from './network';

const ACCOUNT = '0x1111111111111111111111111111111111111111';

function setup(type: string) {
  const base = mock({ accounts: [ACCOUNT], features: {} });
  const connector: CreateConnectorFn = (config) => ({ ...base(config), type });
  const config = createConfig({
    chains: networkChains,
    connectors: [connector],
    transports: Object.fromEntries(networkChains.map((c) => [c.id, http('http://127.0.0.1:9/unused')])),
    storage: null,
  }) as unknown as Config;
  render(
    <WagmiProvider config={config}>
      <QueryClientProvider client={new QueryClient()}>
        <ChainGuard />
      </QueryClientProvider>
    </WagmiProvider>,
  );
  return config;
}

describe('ChainGuard', () => {
  it('moves a browser wallet from Ethereum to Arbitrum One (mainnet mode)', async () => {
    const config = setup('injected');
    await act(async () => {
      await connect(config, { connector: config.connectors[0]!, chainId: 1 });
    });
    expect(getAccount(config).chainId).toBe(1);
    await waitFor(() => expect(getAccount(config).chainId).toBe(42161));
  });

  it('never asks a WalletConnect wallet', async () => {
    const config = setup('walletConnect');
    await act(async () => {
      await connect(config, { connector: config.connectors[0]!, chainId: 1 });
    });
    await act(() => new Promise((r) => setTimeout(r, 800)));
    expect(getAccount(config).chainId).toBe(1);
  });
});
