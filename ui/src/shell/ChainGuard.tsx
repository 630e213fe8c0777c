// Keeps a connected browser-extension wallet on the network's settlement chain: when it sits on
// another chain, it is asked (after 500 ms of quiet) to switch. WalletConnect wallets are never
// asked, and a refused switch is not repeated until one of the inputs changes. Draws nothing.
//
//   <ChainGuard />   (inside the wallet and query providers)
import { useEffect } from 'react';
import { useAccount, useSwitchChain } from 'wagmi';
import { networkProfile } from './network';

export const CHAIN_GUARD_DELAY_MS = 500;

export function ChainGuard() {
  const { isConnected, chainId, connector } = useAccount();
  const { switchChainAsync } = useSwitchChain();
  const target = networkProfile.chain.id;
  const connectorType = connector?.type;

  useEffect(() => {
    if (!isConnected || chainId === undefined || chainId === target) return;
    if (connectorType === 'walletConnect') return;
    const timer = setTimeout(() => {
      switchChainAsync({ chainId: target }).catch(() => {});
    }, CHAIN_GUARD_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isConnected, chainId, target, switchChainAsync, connector, connectorType]);

  return null;
}
