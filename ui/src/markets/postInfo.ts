// One POST to the exchange's "/info" endpoint of the page's network, resolving with the parsed
// JSON answer. A non-2xx answer rejects with "Hyperliquid request failed: <status>"; an unreachable
// exchange or an answer that is not JSON rejects with the browser's own failure.
//
//   const dexes = await postInfo({ type: 'perpDexs' });
import { networkProfile } from '../shell/network';

export async function postInfo(body: Record<string, unknown>): Promise<unknown> {
  const answer = await fetch(`${networkProfile.hlApiBase}/info`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!answer.ok) throw new Error(`Hyperliquid request failed: ${answer.status}`);
  return (await answer.json()) as unknown;
}
