// The page's direct reads from the exchange's REST API ("/info" of the network's endpoint): the
// account value of a user and the role of an address. Both reject with the failure (a non-2xx
// perpetuals or role answer, a network error, an answer that is not JSON); callers show or log it.
//
//   const state = await fetchAccountValue(address);  Number(state.marginSummary.accountValue)
import { networkProfile } from '../shell/network';

export interface AccountState {
  marginSummary: { accountValue: string; [key: string]: unknown };
  [key: string]: unknown;
}

function postInfo(body: Record<string, unknown>): Promise<Response> {
  return fetch(`${networkProfile.hlApiBase}/info`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
}

function decimal(text: unknown): number {
  const value = typeof text === 'string' || typeof text === 'number' ? Number(text) : NaN;
  return Number.isFinite(value) ? value : 0;
}

// The perpetuals account state of `user`, with marginSummary.accountValue replaced by the sum of
// the perpetuals account value and the spot USDC balance.
export async function fetchAccountValue(user: string): Promise<AccountState> {
  const [perps, spot] = await Promise.all([
    postInfo({ type: 'clearinghouseState', user }),
    postInfo({ type: 'spotClearinghouseState', user }),
  ]);
  if (!perps.ok) throw new Error(`Hyperliquid perps info request failed: ${perps.status}`);
  const state = (await perps.json()) as AccountState;
  let spotValue = 0;
  if (spot.ok) {
    const spotState = (await spot.json()) as { balances?: { coin?: unknown; total?: unknown }[] };
    const usdc = spotState.balances?.find((b) => b.coin === 'USDC');
    if (usdc) spotValue = decimal(usdc.total);
  }
  const perpsValue = decimal(state.marginSummary?.accountValue);
  state.marginSummary = { ...(state.marginSummary ?? {}), accountValue: String(perpsValue + spotValue) };
  return state;
}

export interface UserRole {
  role: string;
  data?: { user?: string; master?: string };
}

export async function fetchUserRole(user: string): Promise<UserRole> {
  const answer = await postInfo({ type: 'userRole', user });
  if (!answer.ok) throw new Error(`Hyperliquid role request failed: ${answer.status}`);
  return (await answer.json()) as UserRole;
}

// Whether `agent` is an agent that the exchange knows as authorised by `master` (any letter case).
export async function isApprovedAgentOf(agent: string, master: string): Promise<boolean> {
  const answer = await fetchUserRole(agent);
  const user = answer.data?.user;
  return answer.role === 'agent' && typeof user === 'string' && user.toLowerCase() === master.toLowerCase();
}

export interface SplitSignature {
  r: string;
  s: string;
  v: number;
}

// The r, s and v of a 65-byte signature in hexadecimal text ("0x" optional). Some wallets give the
// recovery byte as 0/1; the exchange recovers the signer only from 27/28, so those are moved up.
export function splitSignature(signature: string): SplitSignature {
  const hex = signature.startsWith('0x') ? signature.slice(2) : signature;
  let v = parseInt(hex.slice(128, 130), 16);
  if (v === 0 || v === 1) v += 27;
  return { r: `0x${hex.slice(0, 64)}`, s: `0x${hex.slice(64, 128)}`, v };
}

// Posts a signed action to the exchange's "/exchange" and resolves with its JSON answer; rejects
// when the answer is not JSON or its status is not 2xx (the status and the answer in the text).
export async function submitExchangeAction(
  action: Record<string, unknown>,
  nonce: number,
  signature: SplitSignature,
): Promise<Record<string, unknown>> {
  const body = JSON.stringify({ action, nonce, signature, vaultAddress: null });
  console.log('[hyperliquid] submit action', body);
  const answer = await fetch(`${networkProfile.hlApiBase}/exchange`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body,
  });
  const parsed = (await answer.json()) as Record<string, unknown>;
  console.log('[hyperliquid] response', answer.status, parsed);
  if (!answer.ok) throw new Error(`Hyperliquid exchange request failed: ${answer.status} ${JSON.stringify(parsed)}`);
  return parsed;
}
