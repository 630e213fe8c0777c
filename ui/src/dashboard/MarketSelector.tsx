// The full-window market selector that the engine controls open. Until the market list arrives
// with its own work, the overlay only offers to close.
export function MarketSelector({
  selected,
  onClose,
}: {
  selected: string;
  onSelect: (name: string) => void;
  onClose: () => void;
}) {
  return (
    <div role="dialog" aria-label="Select Market" className="fixed inset-0 z-50 flex flex-col items-center justify-center gap-3 bg-background">
      <div className="font-mono text-sm">{selected}</div>
      <button type="button" onClick={onClose} className="bg-surface-container-high px-4 py-2 text-sm hover:bg-surface-container-highest">
        Close
      </button>
    </div>
  );
}
