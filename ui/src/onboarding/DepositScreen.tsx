// The funding step: the user's exchange balance and the USDC deposit to the exchange's bridge.
// This build keeps the screen's frame and its two ways out; the balance panel and the deposit
// itself arrive with the deposit work.
//
//   <DepositScreen onDeposited={next} onBack={back} />
import { ArrowDownToLine } from 'lucide-react';
import { BackLink } from './BackLink';
import { PrimaryButton } from './PrimaryButton';
import { ScreenHeading } from './ScreenHeading';

export function DepositScreen({ onDeposited, onBack }: { onDeposited: () => void; onBack: () => void }) {
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={ArrowDownToLine} title="Fund Hyperliquid">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Deposit USDC to your Hyperliquid account so your agent can start trading.
        </p>
      </ScreenHeading>
      <PrimaryButton onClick={onDeposited}>Finish Setup</PrimaryButton>
      <BackLink label="Back" onClick={onBack} />
    </div>
  );
}
