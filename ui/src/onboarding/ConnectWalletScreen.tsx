// The wallet step: the wallet kit's connect button. The screen never moves on by itself; the
// onboarding flow does when the wallet library reports the connected address. Each mount forgets
// WalletConnect's old pairings so a fresh QR code is offered.
//
//   <ConnectWalletScreen onBack={() => setStep('inform')} />
import { ConnectButton } from '@rainbow-me/rainbowkit';
import { Unplug } from 'lucide-react';
import { useEffect } from 'react';
import { clearWalletConnectSessions } from '../shell/network';
import { BackLink } from './BackLink';
import { ScreenHeading } from './ScreenHeading';

export function ConnectWalletScreen({ onBack }: { onBack: () => void }) {
  useEffect(() => {
    clearWalletConnectSessions();
  }, []);
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={Unplug} title="Connect Your Wallet">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Connect your existing wallet using WalletConnect. Scan the QR code with your mobile wallet app.
        </p>
      </ScreenHeading>
      <div className="flex w-full max-w-[28rem] justify-center bg-surface-container p-6">
        <ConnectButton />
      </div>
      <BackLink label="Back" onClick={onBack} />
    </div>
  );
}
