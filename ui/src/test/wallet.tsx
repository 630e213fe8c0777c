// A wallet for jsdom tests: a wagmi configuration with one mock connector on the page's chains,
// and the page's provider stack around the component under test. `connectWallet` connects it the
// way a user's wallet would; `genuineDisconnect` is the connector reporting its own disconnect;
// `phantomDisconnect` drops the library's connection state without any connector event.
//
//   const wallet = testWallet(MASTER);  render(<WithWallet wallet={wallet}><X /></WithWallet>);
import { connect } from '@wagmi/core';
import { QueryClient } from '@tanstack/react-query';
import { act, type ReactNode } from 'react';
import { http } from 'viem';
import { createConfig, type Config } from 'wagmi';
import { mock } from 'wagmi/connectors';
import { AppProviders } from '../shell/AppProviders';
import { networkChains } from '../shell/network';

export interface TestWallet {
  config: Config;
  connectWallet(): Promise<void>;
  genuineDisconnect(): Promise<void>;
  phantomDisconnect(): Promise<void>;
  switchAccount(address: `0x${string}`): Promise<void>;
}

export function testWallet(...accounts: `0x${string}`[]): TestWallet {
  const config = createConfig({
    chains: networkChains,
    connectors: [mock({ accounts: accounts as [`0x${string}`, ...`0x${string}`[]], features: { reconnect: true } })],
    transports: Object.fromEntries(networkChains.map((c) => [c.id, http('http://127.0.0.1:9/unused')])),
    storage: null,
  }) as unknown as Config;
  const connector = () => config.connectors[0]!;
  return {
    config,
    connectWallet: () =>
      act(async () => {
        await connect(config, { connector: connector() });
      }),
    genuineDisconnect: () =>
      act(async () => {
        connector().emitter.emit('disconnect');
      }),
    phantomDisconnect: () =>
      act(async () => {
        config.setState((state) => ({ ...state, connections: new Map(), current: null, status: 'disconnected' }));
      }),
    switchAccount: (address) =>
      act(async () => {
        connector().emitter.emit('change', { accounts: [address] });
      }),
  };
}

export function WithWallet({ wallet, children }: { wallet: TestWallet; children: ReactNode }) {
  return (
    <AppProviders config={wallet.config} client={new QueryClient()}>
      {children}
    </AppProviders>
  );
}
