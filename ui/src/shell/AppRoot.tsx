// The page's top-level gate. It first hands the page's network mode to the back end (`set_network`,
// the page's first command) and shows "Initializing..." until that call has settled; then the
// onboarding flow until it completes; then the dashboard with the update banner. A wallet that stays
// disconnected for 2 s on the dashboard stops the engine and brings onboarding back, except within
// 5 s after onboarding completed (the wallet kit may briefly drop the connection then).
//
//   <AppProviders><AppRoot /></AppProviders>
import { useCallback, useEffect, useRef, useState } from 'react';
import { BrowserRouter, Navigate, Route, Routes } from 'react-router-dom';
import { useAccount } from 'wagmi';
import { Dashboard } from '../dashboard/Dashboard';
import { UpdateBanner } from '../dashboard/UpdateBanner';
import { invoke } from '../lib/bridge';
import { OnboardingFlow } from '../onboarding/OnboardingFlow';
import { pageNetwork } from './network';

export const DISCONNECT_GRACE_MS = 2000;
export const STABILIZATION_MS = 5000;

export function AppRoot() {
  const [networkSynced, setNetworkSynced] = useState(false);
  const [onboarded, setOnboarded] = useState(false);
  const stabilizing = useRef(false);
  const syncStarted = useRef(false);
  const { isConnected } = useAccount();

  useEffect(() => {
    // Once per page life, also under strict mode's second effect run.
    if (syncStarted.current) return;
    syncStarted.current = true;
    invoke('set_network', { network: pageNetwork })
      .catch((error: unknown) => console.error('failed to sync network with backend', error))
      .finally(() => setNetworkSynced(true));
  }, []);

  const complete = useCallback(() => {
    setOnboarded(true);
    stabilizing.current = true;
    setTimeout(() => {
      stabilizing.current = false;
    }, STABILIZATION_MS);
  }, []);

  useEffect(() => {
    if (isConnected || !onboarded) return;
    const timer = setTimeout(() => {
      if (stabilizing.current) return;
      invoke('stop_bot').catch(() => {});
      setOnboarded(false);
    }, DISCONNECT_GRACE_MS);
    return () => clearTimeout(timer);
  }, [isConnected, onboarded]);

  if (!networkSynced) {
    return (
      <div className="flex min-h-screen items-center justify-center text-sm text-muted-foreground">
        Initializing...
      </div>
    );
  }
  if (!onboarded) return <OnboardingFlow onComplete={complete} />;
  return (
    <BrowserRouter>
      <Routes>
        <Route path="/" element={<Dashboard />} />
        <Route path="*" element={<Navigate to="/" replace />} />
      </Routes>
      <UpdateBanner />
    </BrowserRouter>
  );
}
