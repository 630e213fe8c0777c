// The page's network mode, fixed for the life of the page: read once from local storage when the
// script is evaluated, changed only by `switchNetwork`, which stores the choice and reloads. The
// per-network constants (`networkProfile`) and the chains the wallet kit offers follow from it.
//
//   if (isTestnet) ...;  fetch(`${networkProfile.hlApiBase}/info`, ...)
//
// Rule: nothing may read `velmora:network` on its own; a change of network always reloads the page.
import type { Chain } from 'viem';
import { arbitrum, arbitrumSepolia, mainnet, sepolia } from 'viem/chains';
import { settings } from '../settings';

export type PageNetwork = 'mainnet' | 'testnet';

export const NETWORK_STORAGE_KEY = 'velmora:network';
// Keys of the wallet kit's remembered session, and of WalletConnect's pairings and sessions.
export const WALLET_KIT_PREFIXES = ['wagmi.', 'rk-'];
export const WALLETCONNECT_PREFIX = 'wc@';

export function readNetwork(): PageNetwork {
  try {
    const stored = window.localStorage.getItem(NETWORK_STORAGE_KEY);
    return stored === 'testnet' || stored === 'mainnet' ? stored : 'mainnet';
  } catch {
    return 'mainnet';
  }
}

function deleteKeys(storage: Storage, matches: (key: string) => boolean) {
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key !== null && matches(key)) storage.removeItem(key);
  }
}

// Reloading is a seam so that tests can watch it.
export const pageReload = { reload: () => window.location.reload() };

export function switchNetwork(network: PageNetwork): void {
  try {
    const storage = window.localStorage;
    storage.setItem(NETWORK_STORAGE_KEY, network);
    deleteKeys(
      storage,
      (key) => key.startsWith(WALLETCONNECT_PREFIX) || WALLET_KIT_PREFIXES.some((p) => key.startsWith(p)),
    );
  } catch {
    return;
  }
  pageReload.reload();
}

export function clearWalletConnectSessions(): void {
  try {
    deleteKeys(window.localStorage, (key) => key.startsWith(WALLETCONNECT_PREFIX));
  } catch {
    // a storage that cannot be walked keeps its keys
  }
}

export interface NetworkProfile {
  chain: Chain;
  usdcAddress: `0x${string}`;
  hlBridgeAddress: `0x${string}`;
  hlApiBase: string;
  hlChainName: 'Mainnet' | 'Testnet';
  signatureChainId: string;
  signatureChainIdDecimal: number;
}

export function profileFor(network: PageNetwork): NetworkProfile {
  return network === 'testnet'
    ? {
        chain: arbitrumSepolia,
        usdcAddress: '0x75faf114eafb1bdbe2f0316df893fd58ce46aa4d',
        hlBridgeAddress: '0x08cfc1B6b2dCF36A1480b99353A354AA8AC56f89',
        hlApiBase: settings.hlApiTestnet,
        hlChainName: 'Testnet',
        signatureChainId: '0x66eee',
        signatureChainIdDecimal: 421614,
      }
    : {
        chain: arbitrum,
        usdcAddress: '0xaf88d065e77c8cC2239327C5EDb3A432268e5831',
        hlBridgeAddress: '0x2Df1c51E09aECF9cacB7bc98cB1742757f163dF7',
        hlApiBase: settings.hlApiMainnet,
        hlChainName: 'Mainnet',
        signatureChainId: '0xa4b1',
        signatureChainIdDecimal: 42161,
      };
}

export function chainsFor(network: PageNetwork): readonly [Chain, ...Chain[]] {
  return network === 'testnet' ? [arbitrumSepolia, sepolia, mainnet, arbitrum] : [arbitrum, mainnet, arbitrumSepolia];
}

export const pageNetwork: PageNetwork = readNetwork();
export const isTestnet = pageNetwork === 'testnet';
export const networkProfile: NetworkProfile = profileFor(pageNetwork);
export const networkChains = chainsFor(pageNetwork);
