// The main dex's perpetual markets, straight from the exchange ("/info", {"type":"meta"}):
// delisted markets left out, sorted by name. Rejects with "Hyperliquid meta request failed: "
// and the HTTP status for an answer without a success status.
import { networkProfile } from '../shell/network';

export interface PerpMarket {
  name: string;
  maxLeverage: number;
  szDecimals?: number;
  isDelisted?: boolean;
}

export async function fetchPerpMeta(): Promise<PerpMarket[]> {
  const answer = await fetch(`${networkProfile.hlApiBase}/info`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ type: 'meta' }),
  });
  if (!answer.ok) throw new Error(`Hyperliquid meta request failed: ${answer.status}`);
  const meta = (await answer.json()) as { universe?: PerpMarket[] };
  return (meta.universe ?? [])
    .filter((m) => m.isDelisted !== true)
    .sort((a, b) => a.name.localeCompare(b.name));
}
