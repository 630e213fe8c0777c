// The page's start-up: the network mode and everything that follows from it are fixed when the
// modules below are evaluated (network, wallet configuration, query cache); then the provider
// stack and the gate render into #root under strict mode.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { AppProviders } from './shell/AppProviders';
import { AppRoot } from './shell/AppRoot';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppProviders>
      <AppRoot />
    </AppProviders>
  </StrictMode>,
);
