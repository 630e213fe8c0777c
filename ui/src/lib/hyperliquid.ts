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
