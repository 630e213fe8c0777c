// The testnet warning beside the wallet button: shown only in testnet mode; a click switches the
// page back to mainnet (which reloads it).
//
//   <TestnetBadge />
import { isTestnet, switchNetwork } from '../shell/network';

export function TestnetBadge() {
  if (!isTestnet) return null;
  return (
    <button
      type="button"
      title="Click to switch back to Mainnet"
      onClick={() => switchNetwork('mainnet')}
      className="border border-warning/40 bg-warning/10 px-2 py-1 text-[10px] font-bold tracking-widest text-warning uppercase transition-colors hover:bg-warning/20"
    >
      Testnet
    </button>
  );
}
