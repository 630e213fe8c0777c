// Settings of the page build: the exchange's REST endpoints, one JSON-RPC endpoint per chain the
// wallet kit offers, the WalletConnect project identifier, the icon address wallets show and the
// exchange's documentation site. Each is read once at build time from a VITE_ variable (see
// ui/.env.example) and falls back to the default beside it; nothing here changes at run time.
//
//   import { settings } from './settings';  fetch(`${settings.hlApiMainnet}/info`, ...)

const env = import.meta.env as Record<string, string | undefined>;

function pick(name: string, fallback: string): string {
  const value = env[name];
  return value !== undefined && value.trim() !== '' ? value.trim() : fallback;
}

export const settings = {
  hlApiMainnet: pick('VITE_HL_API_MAINNET', 'https://api.hyperliquid.xyz'),
  hlApiTestnet: pick('VITE_HL_API_TESTNET', 'https://api.hyperliquid-testnet.xyz'),
  hlDocsBase: pick('VITE_HL_DOCS_BASE', 'https://hyperliquid.gitbook.io'),
  rpcArbitrum: pick('VITE_RPC_ARBITRUM', 'https://arb1.arbitrum.io/rpc'),
  rpcArbitrumSepolia: pick('VITE_RPC_ARBITRUM_SEPOLIA', 'https://sepolia-rollup.arbitrum.io/rpc'),
  rpcEthereum: pick('VITE_RPC_ETHEREUM', 'https://ethereum-rpc.publicnode.com'),
  rpcSepolia: pick('VITE_RPC_SEPOLIA', 'https://ethereum-sepolia-rpc.publicnode.com'),
  // A release build must set its own project identifier; this one only keeps the kit's checks quiet.
  walletConnectProjectId: pick('VITE_WALLETCONNECT_PROJECT_ID', '00000000000000000000000000000000'),
  // Empty: the page's own "/logo.png" under its origin.
  appIconUrl: pick('VITE_APP_ICON_URL', ''),
} as const;
