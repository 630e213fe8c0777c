// The authorisation step: the user's wallet signs the exchange's agent approval for the agent
// address. This build keeps the screen's frame and its way on; the signature and its submission to
// the exchange arrive with the authorisation work.
//
//   <AuthorizeAgentScreen agentAddress={agent} onApproved={next} />
import { CircleCheck, PenTool } from 'lucide-react';
import { PrimaryButton } from './PrimaryButton';
import { ScreenHeading } from './ScreenHeading';

export function AuthorizeAgentScreen({ agentAddress, onApproved }: { agentAddress: string; onApproved: () => void }) {
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={PenTool} title="Authorize Your Agent">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Sign a Hyperliquid authorization so your agent can place trades on your account. This is free — no
          transaction fees.
        </p>
      </ScreenHeading>
      <div className="flex w-full max-w-[28rem] items-center justify-between bg-surface-container p-4">
        <span className="text-[10px] tracking-widest text-muted-foreground uppercase">Agent</span>
        <span className="font-mono text-xs">{`${agentAddress.slice(0, 6)}...${agentAddress.slice(-4)}`}</span>
      </div>
      <PrimaryButton onClick={onApproved}>
        <CircleCheck className="h-4 w-4" aria-hidden />
        Authorize Agent
      </PrimaryButton>
    </div>
  );
}
