// The authorisation step: the user's wallet signs the exchange's agent approval (EIP-712 typed data)
// for the agent address, and the signed approval goes straight to the exchange's "/exchange". Each
// click starts anew with a fresh nonce (the current time in ms).
//
//   <AuthorizeAgentScreen agentAddress={agent} onApproved={next} />
import { CircleCheck, Loader2, PenTool, ShieldCheck } from 'lucide-react';
import { useState } from 'react';
import { useAccount, useSignTypedData } from 'wagmi';
import { approveAgentAction, approveAgentTypedData } from '../lib/approveAgent';
import { splitSignature, submitExchangeAction } from '../lib/hyperliquid';
import { networkProfile } from '../shell/network';
import { ErrorBox } from './ErrorBox';
import { PrimaryButton } from './PrimaryButton';
import { ScreenHeading } from './ScreenHeading';

const DEPOSIT_FIRST =
  'Hyperliquid requires a deposit before authorizing an agent. Please deposit USDC to your Hyperliquid account first, then try again.';

export function AuthorizeAgentScreen({ agentAddress, onApproved }: { agentAddress: string; onApproved: () => void }) {
  const { address } = useAccount();
  const { signTypedDataAsync, isPending: signing } = useSignTypedData();
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const authorize = async () => {
    setError(null);
    if (!address) {
      setError('Wallet not connected');
      return;
    }
    const nonce = Date.now();
    console.log('[approveAgent] signing', { agent: agentAddress, user: address, chain: networkProfile.hlChainName, nonce });
    try {
      const signature = await signTypedDataAsync(approveAgentTypedData(agentAddress, nonce));
      console.log('[approveAgent] signature received', signature);
      setSubmitting(true);
      const answer = await submitExchangeAction(approveAgentAction(agentAddress, nonce), nonce, splitSignature(signature));
      if (answer.status === 'ok') {
        onApproved();
      } else {
        const response = JSON.stringify(answer.response) ?? 'undefined';
        setError(
          response.includes('Must deposit before performing actions')
            ? DEPOSIT_FIRST
            : `Hyperliquid rejected the approval: ${response}`,
        );
      }
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : String(failure);
      setError(message.includes('rejected') ? 'Signature rejected. You can try again — this is free.' : message);
    } finally {
      setSubmitting(false);
    }
  };

  const busy = signing || submitting;
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={PenTool} title="Authorize Your Agent">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Sign a Hyperliquid authorization so your agent can place trades on your account. This is free — no
          transaction fees.
        </p>
      </ScreenHeading>
      <div className="flex w-full max-w-[28rem] flex-col gap-3 bg-surface-container p-4">
        <div className="flex items-start gap-3">
          <ShieldCheck className="mt-0.5 h-5 w-5 shrink-0 text-success" aria-hidden />
          <div className="flex flex-col gap-1">
            <span className="text-sm font-semibold">Safe authorization</span>
            <span className="text-xs text-muted-foreground">
              You're signing an EIP-712 message, not a transaction. The agent can only place trades — it cannot
              withdraw from your Hyperliquid account.
            </span>
          </div>
        </div>
        <div className="flex items-center justify-between border-t border-border pt-3">
          <span className="text-[10px] tracking-widest text-muted-foreground uppercase">Agent</span>
          <span className="font-mono text-xs">{`${agentAddress.slice(0, 6)}...${agentAddress.slice(-4)}`}</span>
        </div>
      </div>
      {error && <ErrorBox>{error}</ErrorBox>}
      <PrimaryButton onClick={() => void authorize()} disabled={busy}>
        {signing ? (
          <>
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            Approve in your wallet...
          </>
        ) : submitting ? (
          <>
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            Submitting to Hyperliquid...
          </>
        ) : (
          <>
            <CircleCheck className="h-4 w-4" aria-hidden />
            Authorize Agent
          </>
        )}
      </PrimaryButton>
      {signing && (
        <p className="max-w-[28rem] text-center text-xs text-muted-foreground">
          Open your wallet app and approve the signature request. This proves you own this wallet and is free.
        </p>
      )}
    </div>
  );
}
