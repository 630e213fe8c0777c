// The first onboarding step: the network switch, what Velmora is, and "Get Started".
//
//   <WelcomeScreen onContinue={() => setStep('connect-wallet')} />
import { ArrowRight, Cpu, Shield, TrendingUp, Wallet, type LucideIcon } from 'lucide-react';
import { NetworkToggle } from './NetworkToggle';
import { SpotlightCard } from './SpotlightCard';
import { PrimaryButton } from './PrimaryButton';

const cards: { icon: LucideIcon; title: string; description: string }[] = [
  {
    icon: Cpu,
    title: 'Automated trading engine',
    description: 'Velmora runs a proprietary multi-timeframe strategy on Hyperliquid on your behalf.',
  },
  {
    icon: TrendingUp,
    title: 'Hyperliquid',
    description: 'A decentralized perpetuals exchange. Your engine trades there using your funds.',
  },
  {
    icon: Wallet,
    title: 'You stay in control',
    description: 'You connect your existing crypto wallet. Velmora trades — only you can withdraw.',
  },
  {
    icon: Shield,
    title: 'Non-custodial',
    description:
      'We never touch your funds. All keys stay on your device; a dedicated agent wallet handles trading only.',
  },
];

export function WelcomeScreen({ onContinue }: { onContinue: () => void }) {
  return (
    <div className="animate-in flex w-full flex-col items-center gap-8">
      <div className="fixed top-4 left-4 z-30">
        <NetworkToggle />
      </div>
      <div className="flex flex-col items-center gap-3 text-center">
        <img src="/logo.png" alt="Velmora" width={80} height={80} className="h-20 w-20" />
        <h1 className="font-display text-3xl font-bold">Welcome to Velmora</h1>
        <p className="text-muted-foreground">Let's get your trading engine running.</p>
      </div>
      <div className="flex w-full max-w-[28rem] flex-col gap-3">
        {cards.map(({ icon: Icon, title, description }) => (
          <SpotlightCard key={title} className="flex items-start gap-3 bg-surface-container p-4">
            <div className="flex h-10 w-10 shrink-0 items-center justify-center bg-surface-container-high">
              <Icon className="h-5 w-5 text-primary" aria-hidden />
            </div>
            <div className="flex flex-col gap-1">
              <h3 className="text-sm font-semibold">{title}</h3>
              <p className="text-sm text-muted-foreground">{description}</p>
            </div>
          </SpotlightCard>
        ))}
      </div>
      <PrimaryButton onClick={onContinue}>
        Get Started
        <ArrowRight className="h-4 w-4" aria-hidden />
      </PrimaryButton>
    </div>
  );
}
