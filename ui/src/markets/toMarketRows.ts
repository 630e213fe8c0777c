// The rows of one "metaAndAssetCtxs" answer: [metadata with its "universe", asset contexts in the
// same order]. Delisted entries and entries without a context are left out; a number that is
// absent or unreadable becomes 0. An answer without its two lists throws.
import type { MarketRow } from './marketRow';

function num(value: unknown): number {
  if (typeof value === 'number') return Number.isFinite(value) ? value : 0;
  if (typeof value !== 'string' || value.trim() === '') return 0;
  const parsed = Number(value);
  return Number.isFinite(parsed) ? parsed : 0;
}

type UniverseEntry = { name?: unknown; maxLeverage?: unknown; szDecimals?: unknown; isDelisted?: unknown };
type AssetCtx = { midPx?: unknown; prevDayPx?: unknown; funding?: unknown; dayNtlVlm?: unknown; openInterest?: unknown };

export function toMarketRows(answer: unknown): MarketRow[] {
  if (!Array.isArray(answer)) throw new TypeError('metaAndAssetCtxs answer is not a list');
  const universe = (answer[0] as { universe?: unknown } | null | undefined)?.universe;
  const contexts = answer[1];
  if (!Array.isArray(universe) || !Array.isArray(contexts)) {
    throw new TypeError('metaAndAssetCtxs answer lacks its universe or asset contexts');
  }
  const rows: MarketRow[] = [];
  universe.forEach((raw: unknown, i) => {
    const entry = (raw ?? {}) as UniverseEntry;
    if (entry.isDelisted === true) return;
    const ctx = contexts[i] as AssetCtx | null | undefined;
    if (ctx === undefined || ctx === null || typeof ctx !== 'object') return;
    const midPx = num(ctx.midPx);
    const prevDayPx = num(ctx.prevDayPx);
    rows.push({
      name: String(entry.name ?? ''),
      maxLeverage: num(entry.maxLeverage),
      szDecimals: num(entry.szDecimals),
      midPx,
      prevDayPx,
      change24h: prevDayPx > 0 ? ((midPx - prevDayPx) / prevDayPx) * 100 : 0,
      funding: num(ctx.funding),
      volume24h: num(ctx.dayNtlVlm),
      openInterest: num(ctx.openInterest),
    });
  });
  return rows;
}
