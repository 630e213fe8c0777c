// Every jsdom test starts with an empty local storage and an unmounted page.
import { cleanup, configure } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';

// React's act() warnings stay on: state changes outside act() are a test fault.
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Generous waits: the suite runs its files in parallel on loaded machines.
configure({ asyncUtilTimeout: 15_000 });

beforeEach(() => window.localStorage.clear());
afterEach(() => cleanup());

// The page's real wallet configuration starts WalletConnect's client; jsdom tests bring their own
// mock wallet (src/test/wallet.tsx) and never need it. A test of the configuration itself takes it
// through vi.importActual.
vi.mock('../shell/walletConfig', () => ({ walletConfig: undefined, walletGroups: [] }));

// The candle chart draws on a canvas, which jsdom lacks; the browser tests cover it.
vi.mock('../chart/CandleChart', () => ({ CandleChart: () => null }));
