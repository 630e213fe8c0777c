// The funding step: the user's exchange balance, and a USDC transfer from the connected wallet to
// the exchange's bridge contract on the network's settlement chain. The transfer names that chain:
// a wallet on another chain is asked to switch first, and nothing is sent while it is not on it.
// After a successful receipt the balance is read every 10 s until it reaches the minimum.
//
//   <DepositScreen onDeposited={next} onBack={back} />
import { ArrowDownToLine, CircleCheck, CircleDollarSign, Loader2, RefreshCw } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { erc20Abi, parseUnits } from 'viem';
import { useAccount, useSwitchChain, useWaitForTransactionReceipt, useWriteContract } from 'wagmi';
import { fetchAccountValue } from '../lib/hyperliquid';
import { networkProfile } from '../shell/network';
import { BackLink } from './BackLink';
import { ErrorBox } from './ErrorBox';
import { PrimaryButton } from './PrimaryButton';
import { ScreenHeading } from './ScreenHeading';

export const MIN_DEPOSIT = 10;
export const DEFAULT_DEPOSIT = '100';
export const DEPOSIT_POLL_MS = 10_000;

// USDC base units (6 decimals) of a deposit amount, rounded half up at the sixth decimal.
export function usdcBaseUnits(amount: number): bigint {
  const text = /e/i.test(String(amount))
    ? amount.toLocaleString('en-US', { useGrouping: false, maximumFractionDigits: 20 })
    : String(amount);
  return parseUnits(text, 6);
}

function decimal(text: unknown): number {
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

export function DepositScreen({ onDeposited, onBack }: { onDeposited: () => void; onBack: () => void }) {
  const { address, chainId } = useAccount();
  const [balance, setBalance] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [amount, setAmount] = useState(DEFAULT_DEPOSIT);
  const [error, setError] = useState<string | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | null>(null);
  const target = networkProfile.chain;

  const { writeContractAsync, data: hash, isPending: requesting, reset } = useWriteContract();
  const { switchChainAsync } = useSwitchChain();
  const { isLoading: awaitingReceipt, isSuccess: received } = useWaitForTransactionReceipt({ hash, chainId: target.id });

  const stopPolling = useCallback(() => {
    if (poll.current !== null) clearInterval(poll.current);
    poll.current = null;
  }, []);

  const refresh = useCallback(async () => {
    if (!address) return;
    setLoading(true);
    setError(null);
    try {
      const state = await fetchAccountValue(address);
      setBalance(decimal(state.marginSummary?.accountValue));
    } catch (failure) {
      setError(`Failed to load HL balance: ${String(failure)}`);
    } finally {
      setLoading(false);
    }
  }, [address]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    if (received && poll.current === null) poll.current = setInterval(() => void refresh(), DEPOSIT_POLL_MS);
  }, [received, refresh]);

  const funded = balance !== null && balance >= MIN_DEPOSIT;
  useEffect(() => {
    if (funded) stopPolling();
  }, [funded, stopPolling]);
  useEffect(() => stopPolling, [stopPolling]);

  const deposit = async () => {
    setError(null);
    const value = Number(amount);
    if (amount.trim() === '' || !Number.isFinite(value) || value < MIN_DEPOSIT) {
      setError(`Minimum deposit is $${MIN_DEPOSIT} USDC`);
      return;
    }
    stopPolling();
    reset();
    // The transfer goes out on the settlement chain only: ask the wallet to switch first, and send
    // nothing when it stays elsewhere.
    if (chainId !== target.id) {
      try {
        await switchChainAsync({ chainId: target.id });
      } catch {
        setError(`Switch your wallet to ${target.name} to deposit. Nothing was sent.`);
        return;
      }
    }
    try {
      await writeContractAsync({
        chainId: target.id,
        address: networkProfile.usdcAddress,
        abi: erc20Abi,
        functionName: 'transfer',
        args: [networkProfile.hlBridgeAddress, usdcBaseUnits(value)],
      });
    } catch (failure) {
      // A refused or failed transaction leaves the form as it was.
      console.warn('[deposit] transfer not sent:', failure instanceof Error ? failure.message : String(failure));
    }
  };

  const shown = balance ?? 0;
  return (
    <div className="animate-in flex w-full flex-col items-center gap-6">
      <ScreenHeading icon={ArrowDownToLine} title="Fund Hyperliquid">
        <p className="max-w-[28rem] text-sm text-muted-foreground">
          Deposit USDC to your Hyperliquid account so your agent can start trading.
        </p>
      </ScreenHeading>
      <div className="flex w-full max-w-[28rem] flex-col gap-3 bg-surface-container p-4">
        <div className="flex items-center justify-between">
          <span className="flex items-center gap-2 text-sm">
            <CircleDollarSign className="h-4 w-4 text-primary" aria-hidden />
            Hyperliquid Balance
          </span>
          <button
            type="button"
            aria-label="Refresh Hyperliquid balance"
            disabled={loading}
            onClick={() => void refresh()}
            className="flex items-center gap-1 text-xs text-muted-foreground transition-colors hover:text-foreground disabled:opacity-50"
          >
            <RefreshCw className={`h-3 w-3 ${loading ? 'animate-spin' : ''}`} aria-hidden />
            Refresh
          </button>
        </div>
        {loading && balance === null ? (
          <div data-testid="balance-placeholder" className="h-9 w-32 animate-pulse bg-surface-container-high" />
        ) : (
          <div className="flex flex-col">
            <span className="text-3xl font-bold text-primary tabular-nums" data-testid="hl-balance">
              ${shown.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}
            </span>
            <span className="text-xs text-muted-foreground">USDC on Hyperliquid</span>
          </div>
        )}
      </div>
      {funded ? (
        <>
          <div className="flex w-full max-w-[28rem] items-center gap-2 border-l-2 border-success bg-success/5 p-3 text-sm text-success">
            <CircleCheck className="h-4 w-4 shrink-0" aria-hidden />
            Your Hyperliquid account is funded. You're ready to trade.
          </div>
          <PrimaryButton onClick={onDeposited}>Finish Setup</PrimaryButton>
        </>
      ) : (
        <>
          <div className="flex w-full max-w-[28rem] flex-col gap-2 bg-surface-container p-4">
            <label htmlFor="deposit-amount" className="text-xs text-muted-foreground">
              Amount to deposit
            </label>
            <div className="flex items-center gap-2 bg-surface-container-high px-3 py-2">
              <span className="text-muted-foreground">$</span>
              <input
                id="deposit-amount"
                type="number"
                min={MIN_DEPOSIT}
                value={amount}
                onChange={(e) => setAmount(e.target.value)}
                className="w-full bg-transparent text-foreground tabular-nums outline-none"
              />
              <span className="text-xs text-muted-foreground">USDC</span>
            </div>
            <p className="text-xs text-muted-foreground">
              Minimum ${MIN_DEPOSIT}. Funds go to the Hyperliquid bridge on Arbitrum and arrive on HL after a few
              minutes.
            </p>
          </div>
          {error && <ErrorBox>{error}</ErrorBox>}
          <PrimaryButton onClick={() => void deposit()} disabled={requesting || awaitingReceipt}>
            {requesting ? (
              <>
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
                Confirm in wallet...
              </>
            ) : awaitingReceipt ? (
              <>
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
                Waiting for bridge...
              </>
            ) : (
              `Deposit $${amount} USDC`
            )}
          </PrimaryButton>
        </>
      )}
      <BackLink label="Back" onClick={onBack} />
    </div>
  );
}
