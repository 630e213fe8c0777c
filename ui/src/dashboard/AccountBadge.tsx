// The wallet button in the top-right corner of onboarding and the dashboard, beside the testnet
// badge. Disconnected: "Connect wallet" opens the kit's connect dialog (stale WalletConnect
// sessions cleared first). Connected: the short address and the wallet's USDC on the settlement
// chain; a click opens the menu with all balances, copying the address, switching the network and
// disconnecting. Balances are read when the badge shows and again whenever the address, the
// connection or the menu's open state changes; a read that a newer round overtook is dropped.
// Failed reads show "—" and no error.
//
//   <AccountBadge />
import { useConnectModal } from '@rainbow-me/rainbowkit';
import { getBalance } from '@wagmi/core';
import { Check, Copy, FlaskConical, Globe, LogOut, Wallet } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useAccount, useConfig, useDisconnect } from 'wagmi';
import { invoke } from '../lib/bridge';
import { fetchAccountValue } from '../lib/hyperliquid';
import {
  clearWalletConnectSessions,
  isTestnet,
  networkProfile,
  switchNetwork,
  WALLET_KIT_PREFIXES,
  WALLETCONNECT_PREFIX,
} from '../shell/network';
import { formatTokenAmount, formatUsdAmount } from './amountFormat';
import { TestnetBadge } from './TestnetBadge';

export const COPIED_MS = 1500;
const SEPOLIA_ID = 11155111;

// The wallet's ETH balances shown in the menu, in order.
export function nativeBalanceChains(): { label: string; chainId: number }[] {
  const chains = [{ label: `ETH ${networkProfile.chain.name}`, chainId: networkProfile.chain.id }];
  if (isTestnet) chains.push({ label: 'ETH Sepolia L1', chainId: SEPOLIA_ID });
  return chains;
}

function clearWalletStorage() {
  try {
    const storage = window.localStorage;
    const doomed: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (key !== null && (key.startsWith(WALLETCONNECT_PREFIX) || WALLET_KIT_PREFIXES.some((p) => key.startsWith(p)))) {
        doomed.push(key);
      }
    }
    for (const key of doomed) storage.removeItem(key);
  } catch {
    // a storage that cannot be walked keeps its keys
  }
}

const badgeButton =
  'flex items-center gap-2 bg-surface-container px-3 py-1.5 text-xs text-muted-foreground transition-colors hover:bg-surface-container-high hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none';
const menuRow = 'flex w-full items-center gap-2 px-4 py-2.5 text-left text-sm transition-colors hover:bg-surface-container-high';

export function AccountBadge() {
  const { address, isConnected } = useAccount();
  const config = useConfig();
  const { disconnectAsync } = useDisconnect();
  const { openConnectModal } = useConnectModal();
  const [menuOpen, setMenuOpen] = useState(false);
  const [chainUsdc, setChainUsdc] = useState<number | null>(null);
  const [nativeBalances, setNativeBalances] = useState<{ label: string; text: string }[]>([]);
  const [exchangeUsdc, setExchangeUsdc] = useState<number | null>(null);
  const [copied, setCopied] = useState(false);
  const round = useRef(0);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const run = ++round.current;
    const current = () => run === round.current;
    if (!isConnected || !address) {
      setChainUsdc(null);
      setExchangeUsdc(null);
      setNativeBalances([]);
      return;
    }
    fetchAccountValue(address).then(
      (state) => {
        if (!current()) return;
        const value = Number(state.marginSummary?.accountValue);
        setExchangeUsdc(Number.isFinite(value) ? value : 0);
      },
      () => current() && setExchangeUsdc(null),
    );
    invoke<{ balance: number }>('check_balance', { walletAddress: address }).then(
      (result) => current() && setChainUsdc(typeof result?.balance === 'number' ? result.balance : null),
      () => current() && setChainUsdc(null),
    );
    const entries = nativeBalanceChains();
    void Promise.allSettled(entries.map((e) => getBalance(config, { address, chainId: e.chainId }))).then((results) => {
      if (!current()) return;
      for (const r of results) if (r.status === 'rejected') console.warn('[wallet] balance read failed:', String(r.reason));
      setNativeBalances(
        results.map((r, i) => ({
          label: entries[i]!.label,
          text: r.status === 'fulfilled' ? `${formatTokenAmount(r.value.formatted)} ${r.value.symbol}` : '—',
        })),
      );
    });
  }, [address, isConnected, menuOpen, config]);

  useEffect(() => () => {
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
  }, []);

  if (!isConnected || !address) {
    return (
      <div className="flex items-center gap-2">
        <TestnetBadge />
        <button
          type="button"
          className={badgeButton}
          onClick={() => {
            clearWalletConnectSessions();
            openConnectModal?.();
          }}
        >
          <Wallet className="h-4 w-4" aria-hidden />
          Connect wallet
        </button>
      </div>
    );
  }

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(address);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current !== null) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  const disconnect = async () => {
    try {
      await disconnectAsync();
    } catch {
      // the storage is cleaned up all the same
    }
    clearWalletStorage();
    setMenuOpen(false);
  };

  const other = isTestnet ? 'mainnet' : 'testnet';
  return (
    <div className="relative flex items-center gap-2">
      <TestnetBadge />
      <button
        type="button"
        aria-label="Wallet options"
        aria-expanded={menuOpen}
        className={`${badgeButton} font-mono`}
        onClick={() => setMenuOpen((open) => !open)}
      >
        <Wallet className="h-4 w-4" aria-hidden />
        <span>{`${address.slice(0, 6)}...${address.slice(-4)}`}</span>
        <span aria-hidden>·</span>
        <span className="font-semibold text-foreground tabular-nums" data-testid="badge-usdc">
          {`${formatUsdAmount(chainUsdc)} USDC`}
        </span>
      </button>
      {menuOpen && (
        <>
          <div className="fixed inset-0 z-40" data-testid="menu-backdrop" onClick={() => setMenuOpen(false)} />
          <div
            role="menu"
            className="glow-ambient absolute top-full right-0 z-50 mt-2 w-64 divide-y divide-border bg-surface-container-highest"
          >
            <div className="flex flex-col gap-1.5 px-4 py-3">
              <span className="text-[10px] tracking-widest text-muted-foreground uppercase">Balances</span>
              <BalanceRow label={`USDC ${networkProfile.chain.name}`} value={formatUsdAmount(chainUsdc)} />
              {nativeBalances.map((b) => (
                <BalanceRow key={b.label} label={b.label} value={b.text} />
              ))}
              <BalanceRow label="USDC Hyperliquid" value={formatUsdAmount(exchangeUsdc)} />
            </div>
            <button type="button" role="menuitem" className={menuRow} onClick={() => void copy()}>
              {copied ? (
                <>
                  <Check className="h-4 w-4 text-success" aria-hidden />
                  Copied!
                </>
              ) : (
                <>
                  <Copy className="h-4 w-4" aria-hidden />
                  Copy address
                </>
              )}
            </button>
            <button type="button" role="menuitem" className={menuRow} onClick={() => switchNetwork(other)}>
              {isTestnet ? <Globe className="h-4 w-4" aria-hidden /> : <FlaskConical className="h-4 w-4" aria-hidden />}
              {`Switch to ${other}`}
            </button>
            <button type="button" role="menuitem" className={`${menuRow} text-destructive`} onClick={() => void disconnect()}>
              <LogOut className="h-4 w-4" aria-hidden />
              Disconnect wallet
            </button>
          </div>
        </>
      )}
    </div>
  );
}

function BalanceRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex items-center justify-between text-xs">
      <span className="text-muted-foreground">{label}</span>
      <span className="font-mono tabular-nums" data-testid={`balance:${label}`}>
        {value}
      </span>
    </div>
  );
}
