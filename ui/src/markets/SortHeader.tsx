// One clickable column header of the market table: the active column shows its label in the
// foreground colour and a chevron for its direction; pressing a header hands its key to onSort.
import { ChevronDown, ChevronUp } from 'lucide-react';

export type SortDir = 'asc' | 'desc';

export function SortHeader<K extends string>({
  label,
  colKey,
  activeKey,
  dir,
  onSort,
  align = 'right',
}: {
  label: string;
  colKey: K;
  activeKey: K;
  dir: SortDir;
  onSort: (key: K) => void;
  align?: 'left' | 'right';
}) {
  const active = colKey === activeKey;
  return (
    <th
      scope="col"
      aria-sort={active ? (dir === 'asc' ? 'ascending' : 'descending') : 'none'}
      onClick={() => onSort(colKey)}
      className={`cursor-pointer select-none px-3 py-2 text-[10px] font-medium uppercase tracking-widest ${
        align === 'left' ? 'text-left' : 'text-right'
      } ${active ? 'text-foreground' : 'text-muted-foreground hover:text-foreground/70'}`}
    >
      <span className={`inline-flex items-center gap-1 ${align === 'left' ? '' : 'justify-end'}`}>
        {label}
        {active ? (
          dir === 'asc' ? (
            <ChevronUp size={10} data-dir="asc" />
          ) : (
            <ChevronDown size={10} data-dir="desc" />
          )
        ) : (
          <span className="inline-block w-[10px]" />
        )}
      </span>
    </th>
  );
}
