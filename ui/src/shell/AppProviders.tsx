// The provider stack every screen runs inside, from the outside in: the wallet library with
// `walletConfig`, the query cache, the wallet dialog (initial chain of the network, compact, the
// page's dialog theme); within it the chain guard, the external-link router and the children.
//
//   <AppProviders><AppRoot /></AppProviders>
//
// `config` and `client` exist for tests only; the page always runs with the module-level ones.
import { RainbowKitProvider } from '@rainbow-me/rainbowkit';
import '@rainbow-me/rainbowkit/styles.css';
import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { WagmiProvider, type Config } from 'wagmi';
import { ChainGuard } from './ChainGuard';
import { ExternalLinkRouter } from './ExternalLinkRouter';
import { networkProfile } from './network';
import { queryClient } from './queryClient';
import { walletConfig } from './walletConfig';
import { walletTheme } from './walletTheme';

export function AppProviders({
  children,
  config = walletConfig,
  client = queryClient,
}: {
  children: ReactNode;
  config?: Config;
  client?: QueryClient;
}) {
  return (
    <WagmiProvider config={config}>
      <QueryClientProvider client={client}>
        <RainbowKitProvider initialChain={networkProfile.chain} modalSize="compact" theme={walletTheme}>
          <ChainGuard />
          <ExternalLinkRouter />
          {children}
        </RainbowKitProvider>
      </QueryClientProvider>
    </WagmiProvider>
  );
}
