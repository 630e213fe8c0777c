// The mainnet/testnet switch of the welcome screen. Shows the network mode fixed at page load; a
// click on the other network stores it and reloads the page (`switchNetwork`).
//
//   <NetworkToggle />
import { Globe, TestTube } from 'lucide-react';
import { isTestnet, switchNetwork } from '../shell/network';

export function NetworkToggle() {
  const base = 'flex items-center gap-2 px-3 py-1.5 text-xs font-medium transition-colors';
  const idle = 'text-muted-foreground hover:text-foreground';
  return (
    <div role="radiogroup" aria-label="Network selection" className="flex flex-row bg-surface-container p-1">
      <button
        type="button"
        role="radio"
        aria-checked={!isTestnet}
        className={`${base} ${!isTestnet ? 'bg-primary text-primary-foreground' : idle}`}
        onClick={() => {
          if (isTestnet) switchNetwork('mainnet');
        }}
      >
        <Globe className="h-3.5 w-3.5" aria-hidden />
        Mainnet
      </button>
      <button
        type="button"
        role="radio"
        aria-checked={isTestnet}
        className={`${base} ${isTestnet ? 'bg-warning text-background' : idle}`}
        onClick={() => {
          if (!isTestnet) switchNetwork('testnet');
        }}
      >
        <TestTube className="h-3.5 w-3.5" aria-hidden />
        Testnet
      </button>
    </div>
  );
}
