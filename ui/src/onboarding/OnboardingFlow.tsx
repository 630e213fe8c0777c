// The onboarding wizard shown before the dashboard: welcome, wallet connection, the agent wallet,
// funding, the agent's authorisation and a summary. It reacts to the wallet library: a newly
// connected address is looked up (a returning user whose agent the exchange knows as authorised by
// that address leaves at once), and a connector's own disconnect sends the user back to the wallet
// step. Back-end calls: `agent_wallet_address`, `save_master_address` (the screens make their own).
//
//   <OnboardingFlow onComplete={() => setOnboarded(true)} />
//
// Rule: only one connect handling runs at a time; a reset makes any handling still running moot.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccount, useConfig, useReconnect } from 'wagmi';
import { AccountBadge } from '../dashboard/AccountBadge';
import { invoke } from '../lib/bridge';
import { isApprovedAgentOf } from '../lib/hyperliquid';
import { AgentCreateScreen } from './AgentCreateScreen';
import { AuthorizeAgentScreen } from './AuthorizeAgentScreen';
import { ConfirmationScreen } from './ConfirmationScreen';
import { ConnectWalletScreen } from './ConnectWalletScreen';
import { DepositScreen } from './DepositScreen';
import { SetupStepper } from './SetupStepper';
import { WelcomeScreen } from './WelcomeScreen';
import { ErrorBox } from './ErrorBox';

export type OnboardingStep =
  | 'inform'
  | 'connect-wallet'
  | 'agent-generate'
  | 'agent-deposit'
  | 'agent-approve'
  | 'confirmation';

export function stepIndexFor(step: OnboardingStep): number {
  switch (step) {
    case 'agent-generate':
    case 'agent-approve':
      return 1;
    case 'agent-deposit':
      return 2;
    case 'confirmation':
      return 3;
    default:
      return 0;
  }
}

// The last wallet address the flow handled; it belongs to the page and outlives one flow.
let lastHandledAddress = '';
export function resetLastHandledAddress() {
  lastHandledAddress = '';
}

// A known agent whose authorisation could not be checked: shown with a retry.
interface RoleCheckFailure {
  error: string;
  master: string;
  agent: string;
}

export function OnboardingFlow({ onComplete }: { onComplete: () => void }) {
  const [step, setStepState] = useState<OnboardingStep>('inform');
  const [walletAddress, setWalletAddress] = useState('');
  const [agentAddress, setAgentAddress] = useState('');
  const [roleFailure, setRoleFailure] = useState<RoleCheckFailure | null>(null);
  const stepRef = useRef<OnboardingStep>('inform');
  const lookupInFlight = useRef(false);
  const genuineDisconnect = useRef(false);
  // Bumped by every reset: a handling that started before it may no longer act.
  const epoch = useRef(0);
  const onCompleteRef = useRef(onComplete);
  onCompleteRef.current = onComplete;

  const { address, isConnected } = useAccount();
  const config = useConfig();
  const { reconnect } = useReconnect();

  const setStep = useCallback((next: OnboardingStep) => {
    stepRef.current = next;
    setStepState(next);
  }, []);

  // The end of a connect handling for a known agent: complete only when the exchange knows it as
  // this wallet's agent; otherwise lead the user to funding and approval with the same agent.
  const finishKnownAgent = useCallback(
    async (master: string, agent: string, started: number) => {
      let approved: boolean;
      try {
        approved = await isApprovedAgentOf(agent, master);
      } catch (failure) {
        if (epoch.current !== started) return;
        lookupInFlight.current = false;
        console.warn('[onboarding] agent role check failed:', failure);
        setRoleFailure({ error: failure instanceof Error ? failure.message : String(failure), master, agent });
        return;
      }
      if (epoch.current !== started) return;
      lookupInFlight.current = false;
      if (approved) {
        onCompleteRef.current();
      } else {
        console.log('[onboarding] agent not authorized for this wallet:', agent);
        setStep('agent-deposit');
      }
    },
    [setStep],
  );

  // Connect handling: whenever the connected address changes, and once at mount.
  useEffect(() => {
    if (!address || address === lastHandledAddress || lookupInFlight.current) return;
    const current = stepRef.current;
    if (current !== 'inform' && current !== 'connect-wallet') {
      lastHandledAddress = address;
      setWalletAddress(address);
      return;
    }
    lookupInFlight.current = true;
    lastHandledAddress = address;
    setRoleFailure(null);
    console.log('[onboarding] wallet connected:', address);
    const started = epoch.current;
    void (async () => {
      setWalletAddress(address);
      let agent = '';
      try {
        const stored = await invoke<string | null>('agent_wallet_address');
        if (typeof stored === 'string' && stored !== '') {
          agent = stored;
          console.log('[onboarding] existing agent wallet found:', stored);
          if (epoch.current === started) setAgentAddress(stored);
        }
      } catch {
        // counts as no agent
      }
      try {
        await invoke('save_master_address', { address });
      } catch {
        // not shown
      }
      if (epoch.current !== started) return;
      if (agent !== '') {
        await finishKnownAgent(address, agent, started);
        return;
      }
      lookupInFlight.current = false;
      setStep('agent-generate');
    })();
  }, [address, finishKnownAgent, setStep]);

  const reset = useCallback(() => {
    epoch.current += 1;
    genuineDisconnect.current = false;
    lastHandledAddress = '';
    setStep('connect-wallet');
    setWalletAddress('');
    setAgentAddress('');
    setRoleFailure(null);
    lookupInFlight.current = false;
  }, [setStep]);

  // The connectors' own connect and disconnect events tell a real disconnect from a phantom one.
  useEffect(() => {
    const unsubscribers = config.connectors.map((connector) => {
      const onConnect = () => {
        genuineDisconnect.current = false;
        reconnect({ connectors: [connector] });
      };
      const onDisconnect = () => {
        console.log('[onboarding] connector DISCONNECT event:', connector.name, connector.type);
        genuineDisconnect.current = true;
      };
      connector.emitter.on('connect', onConnect);
      connector.emitter.on('disconnect', onDisconnect);
      return () => {
        connector.emitter.off('connect', onConnect);
        connector.emitter.off('disconnect', onDisconnect);
      };
    });
    return () => unsubscribers.forEach((off) => off());
  }, [config, reconnect]);

  // A flow mounted without a wallet handles the next connection even of the same address.
  useEffect(() => {
    if (!isConnected && !address) lastHandledAddress = '';
    // once, at mount
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const current = stepRef.current;
    if (isConnected || current === 'inform' || current === 'confirmation') return;
    if (!genuineDisconnect.current) {
      console.log('[onboarding] phantom disconnect on screen:', current, '— ignoring (connector still alive)');
      return;
    }
    console.log('[onboarding] genuine disconnect — resetting to connect-wallet');
    reset();
  }, [isConnected, reset]);

  const retryRoleCheck = () => {
    if (!roleFailure || lookupInFlight.current) return;
    const { master, agent } = roleFailure;
    setRoleFailure(null);
    lookupInFlight.current = true;
    void finishKnownAgent(master, agent, epoch.current);
  };

  const onApproved = async () => {
    if (walletAddress !== '') {
      try {
        await invoke('save_master_address', { address: walletAddress });
      } catch (error) {
        console.error('[onboarding] failed to save master address', error);
      }
    }
    setStep('confirmation');
  };

  let screen;
  switch (step) {
    case 'inform':
      screen = <WelcomeScreen onContinue={() => setStep('connect-wallet')} />;
      break;
    case 'connect-wallet':
      screen = <ConnectWalletScreen onBack={() => setStep('inform')} />;
      break;
    case 'agent-generate':
      screen = (
        <AgentCreateScreen
          onGenerated={(generated) => {
            setAgentAddress(generated);
            setStep('agent-deposit');
          }}
        />
      );
      break;
    case 'agent-deposit':
      screen = <DepositScreen onDeposited={() => setStep('agent-approve')} onBack={() => setStep('agent-generate')} />;
      break;
    case 'agent-approve':
      screen = <AuthorizeAgentScreen agentAddress={agentAddress} onApproved={onApproved} />;
      break;
    case 'confirmation':
      screen = (
        <ConfirmationScreen
          walletAddress={walletAddress}
          agentAddress={agentAddress}
          onGoToDashboard={() => onCompleteRef.current()}
          onBack={() => setStep('agent-deposit')}
        />
      );
      break;
  }

  return (
    <div className="flex min-h-screen flex-col items-center justify-center px-4 py-8" data-step={step}>
      <div className="fixed top-4 right-4 z-30">
        <AccountBadge />
      </div>
      {step !== 'inform' && (
        <div className="mb-10 w-full">
          <SetupStepper currentStep={stepIndexFor(step)} />
        </div>
      )}
      {roleFailure && (
        <div className="mb-6 flex w-full max-w-[28rem] flex-col items-center gap-3">
          <ErrorBox>{roleFailure.error}</ErrorBox>
          <button
            type="button"
            onClick={retryRoleCheck}
            className="text-sm text-muted-foreground transition-colors hover:text-foreground"
          >
            Retry
          </button>
        </div>
      )}
      <div className="flex w-full flex-1 items-center justify-center">{screen}</div>
    </div>
  );
}
