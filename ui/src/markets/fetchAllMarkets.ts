// Every perpetual market of every perpetual dex: the main dex's markets first, then each named
// dex's in the order of the dex list. A failure of the dex list or of the main dex fails the load;
// a named dex whose request or answer fails is left out.
import type { MarketRow } from './marketRow';
import { postInfo } from './postInfo';
import { toMarketRows } from './toMarketRows';

export async function fetchAllMarkets(): Promise<MarketRow[]> {
  const [dexList, main] = await Promise.all([postInfo({ type: 'perpDexs' }), postInfo({ type: 'metaAndAssetCtxs' })]);
  const rows = toMarketRows(main);
  if (!Array.isArray(dexList)) throw new TypeError('perpDexs answer is not a list');
  const names = dexList
    .filter((d): d is { name: unknown } => d !== null && typeof d === 'object' && 'name' in d)
    .map((d) => String(d.name));
  if (names.length === 0) return rows;
  const named = await Promise.all(
    names.map((dex) =>
      postInfo({ type: 'metaAndAssetCtxs', dex }).then(
        (answer) => {
          try {
            return toMarketRows(answer);
          } catch {
            return [];
          }
        },
        () => [],
      ),
    ),
  );
  for (const list of named) rows.push(...list);
  return rows;
}
