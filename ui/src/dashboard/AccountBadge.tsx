// The connected wallet's badge in the top-right corner of onboarding and the dashboard. Until its
// balances and menu arrive it shows the wallet kit's own account button when a wallet is connected.
import { ConnectButton } from '@rainbow-me/rainbowkit';
import { useAccount } from 'wagmi';

export function AccountBadge() {
  const { isConnected } = useAccount();
  if (!isConnected) return null;
  return <ConnectButton accountStatus="address" chainStatus="none" showBalance={false} />;
}
