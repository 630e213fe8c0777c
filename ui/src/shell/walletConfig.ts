// The wallet-connection kit's configuration: the wallets the connect dialog lists, the chains of the
// page's network mode and one JSON-RPC transport per chain. Built once when the script is evaluated.
//
//   <WagmiProvider config={walletConfig}>...</WagmiProvider>
import { getDefaultConfig, type WalletList } from '@rainbow-me/rainbowkit';
import {
  baseAccount,
  binanceWallet,
  injectedWallet,
  krakenWallet,
  ledgerWallet,
  metaMaskWallet,
  phantomWallet,
  rabbyWallet,
  rainbowWallet,
  trustWallet,
} from '@rainbow-me/rainbowkit/wallets';
import { http } from 'wagmi';
import { arbitrum, arbitrumSepolia, mainnet, sepolia } from 'viem/chains';
import { settings } from '../settings';
import { networkChains } from './network';

export const walletGroups: WalletList = [
  { groupName: 'Popular', wallets: [metaMaskWallet, baseAccount, rainbowWallet] },
  {
    groupName: 'More',
    wallets: [binanceWallet, trustWallet, ledgerWallet, krakenWallet, rabbyWallet, phantomWallet, injectedWallet],
  },
];

const origin = typeof window !== 'undefined' ? window.location.origin : '';

export const walletConfig = getDefaultConfig({
  appName: 'Velmora',
  appDescription: 'Automated Hyperliquid trading engine',
  appUrl: origin,
  appIcon: settings.appIconUrl !== '' ? settings.appIconUrl : `${origin}/logo.png`,
  projectId: settings.walletConnectProjectId,
  wallets: walletGroups,
  chains: networkChains,
  transports: {
    [arbitrum.id]: http(settings.rpcArbitrum),
    [arbitrumSepolia.id]: http(settings.rpcArbitrumSepolia),
    [mainnet.id]: http(settings.rpcEthereum),
    [sepolia.id]: http(settings.rpcSepolia),
  },
  ssr: false,
});
