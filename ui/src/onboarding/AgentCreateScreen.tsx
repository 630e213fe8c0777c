// The agent step: has the back end find or create the agent wallet and shows its address, with what
// the agent may do. A failure shows the back end's error text (no retry, no way back).
//
//   <AgentCreateScreen onGenerated={(address) => ...} />
import { ArrowRight, Cpu, ExternalLink, LoaderCircle, Shield, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { settings } from '../settings';
import { findOrCreateAgent } from './agentWallet';
import { PrimaryButton } from './PrimaryButton';
import { ScreenHeading } from './ScreenHeading';

export const API_WALLET_DOCS_PATH = '/hyperliquid-docs/for-developers/api/nonces-and-api-wallets';

export function AgentCreateScreen({ onGenerated }: { onGenerated: (address: string) => void }) {
  const [address, setAddress] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    findOrCreateAgent().then(
      (found) => {
        if (current) setAddress(found);
      },
      (failure: unknown) => {
        if (current) setError(String(failure));
      },
    );
    return () => {
      current = false;
    };
  }, []);

  if (error !== null) {
    return (
      <div className="animate-in flex w-full flex-col items-center gap-4">
        <div className="flex h-16 w-16 items-center justify-center bg-destructive/10">
          <TriangleAlert className="h-8 w-8 text-destructive" aria-hidden />
        </div>
        <p role="alert" className="max-w-[28rem] text-center text-sm break-words text-destructive">
          {error}
        </p>
      </div>
    );
  }
  if (address === null) {
    return (
      <div className="animate-in flex w-full flex-col items-center gap-4">
        <LoaderCircle className="h-8 w-8 animate-spin text-primary" aria-hidden />
        <p className="text-sm text-muted-foreground">Creating your trading agent...</p>
      </div>
    );
  }
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={Cpu} title="Trading Agent Created">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Velmora created a dedicated{' '}
          <a
            href={`${settings.hlDocsBase}${API_WALLET_DOCS_PATH}`}
            target="_blank"
            rel="noopener noreferrer"
            className="inline-flex items-center gap-1 text-primary hover:underline"
          >
            API wallet
            <ExternalLink className="h-3 w-3" aria-hidden />
          </a>{' '}
          to sign trades on your behalf. It can only place and cancel orders — it cannot withdraw funds or access your
          main wallet.
        </p>
      </ScreenHeading>
      <div className="flex w-full max-w-[28rem] items-start gap-3 bg-surface-container p-4">
        <Shield className="mt-0.5 h-4 w-4 shrink-0 text-primary" aria-hidden />
        <div className="flex min-w-0 flex-col gap-2">
          <p className="text-sm text-muted-foreground">
            The agent's private key is stored locally on this device and never transmitted. You'll deposit USDC to
            Hyperliquid and then authorize this agent with a free signature.
          </p>
          <p data-testid="agent-address" className="font-mono text-xs break-all">
            {address}
          </p>
        </div>
      </div>
      <PrimaryButton onClick={() => onGenerated(address)}>
        Continue
        <ArrowRight className="h-4 w-4" aria-hidden />
      </PrimaryButton>
    </div>
  );
}
