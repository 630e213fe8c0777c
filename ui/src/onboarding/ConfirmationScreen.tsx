// The last onboarding step: the wallet, the agent and the exchange account value at a glance, then
// "Go to Dashboard". The value is the master account's when above 0, else the agent account's,
// else 0; fetch failures fall through without an error text.
//
//   <ConfirmationScreen walletAddress={w} agentAddress={a} onGoToDashboard={done} onBack={back} />
import { CircleAlert, CircleCheck, Cpu, TrendingUp, Wallet, Zap, type LucideIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { fetchAccountValue } from '../lib/hyperliquid';
import { BackLink } from './BackLink';
import { PrimaryButton } from './PrimaryButton';

function shortAddress(address: string): string {
  return `${address.slice(0, 6)}...${address.slice(-4)}`;
}

const usd = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// `live` turns false once the screen has moved on: the agent account is then not asked at all.
async function accountValueFor(walletAddress: string, agentAddress: string, live: () => boolean): Promise<number> {
  try {
    const state = await fetchAccountValue(walletAddress);
    const value = Number(state.marginSummary.accountValue);
    console.log(`[confirmation] HL balance (master ${walletAddress}): ${state.marginSummary.accountValue}`);
    if (Number.isFinite(value) && value > 0) return value;
  } catch {
    console.warn('[confirmation] HL fetch failed for master wallet');
  }
  if (agentAddress !== '' && live()) {
    try {
      const state = await fetchAccountValue(agentAddress);
      const value = Number(state.marginSummary.accountValue);
      console.log(`[confirmation] HL balance (agent ${agentAddress}): ${state.marginSummary.accountValue}`);
      return Number.isFinite(value) ? value : 0;
    } catch {
      console.warn('[confirmation] HL fetch failed for agent wallet');
    }
  }
  return 0;
}

function Row({ icon: Icon, label, detail, ok }: { icon: LucideIcon; label: string; detail: string; ok: boolean }) {
  const tone = ok ? 'text-success' : 'text-warning';
  const tint = ok ? 'bg-success/10' : 'bg-warning/10';
  const Mark = ok ? CircleCheck : CircleAlert;
  return (
    <div className="flex items-center gap-3 p-3" data-row={label} data-ok={ok}>
      <div className={`flex h-8 w-8 shrink-0 items-center justify-center ${tint}`}>
        <Icon className={`h-4 w-4 ${tone}`} aria-hidden />
      </div>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-sm font-medium">{label}</span>
        <span className="truncate font-mono text-xs text-muted-foreground">{detail}</span>
      </div>
      <Mark className={`h-4 w-4 shrink-0 ${tone}`} aria-label={ok ? 'in order' : 'needs attention'} />
    </div>
  );
}

export function ConfirmationScreen({
  walletAddress,
  agentAddress,
  onGoToDashboard,
  onBack,
}: {
  walletAddress: string;
  agentAddress: string;
  onGoToDashboard: () => void;
  onBack: () => void;
}) {
  const [value, setValue] = useState<number | null>(null);

  useEffect(() => {
    setValue(null);
    if (walletAddress === '') return;
    let current = true;
    accountValueFor(walletAddress, agentAddress, () => current).then((v) => {
      if (current) setValue(v);
    });
    return () => {
      current = false;
    };
  }, [walletAddress, agentAddress]);

  const funded = value !== null && value > 0;
  const accountDetail = value === null ? '—' : funded ? `$${usd.format(value)} USDC` : 'Not funded';
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <div className="flex flex-col items-center gap-3 text-center">
        <img src="/logo.png" alt="Velmora" width={80} height={80} className="confirmation-check h-20 w-20" />
        <h1 className="font-display text-3xl font-bold">You're All Set</h1>
        <p className="text-muted-foreground">Your trading engine is configured and ready to go.</p>
      </div>
      <div className="flex w-full max-w-[28rem] flex-col divide-y divide-border bg-surface-container">
        <Row icon={Wallet} label="Wallet connected" detail={shortAddress(walletAddress)} ok />
        <Row
          icon={Cpu}
          label="Trading agent ready"
          detail={agentAddress !== '' ? shortAddress(agentAddress) : 'Not created'}
          ok={agentAddress !== ''}
        />
        <Row icon={TrendingUp} label="Hyperliquid account" detail={accountDetail} ok={funded} />
      </div>
      <PrimaryButton className="text-base" onClick={onGoToDashboard}>
        <Zap className="h-4 w-4" aria-hidden />
        Go to Dashboard
      </PrimaryButton>
      <BackLink label="Back to setup" onClick={onBack} />
    </div>
  );
}
