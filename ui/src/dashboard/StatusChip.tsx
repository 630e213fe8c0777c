// The engine's state in the header: "Live", "Signal Only" or "Stopped", with a small square dot.
export function StatusChip({ running, signalOnly }: { running: boolean; signalOnly: boolean }) {
  const [text, chip, dot] = !running
    ? ['Stopped', 'text-foreground bg-surface-container', 'bg-muted-foreground']
    : signalOnly
      ? ['Signal Only', 'text-warning bg-warning/10', 'bg-warning']
      : ['Live', 'text-success bg-success/10', 'bg-success'];
  return (
    <span
      data-testid="status-chip"
      className={`inline-flex items-center gap-1.5 px-2 py-0.5 text-xs font-medium uppercase tracking-wider ${chip}`}
    >
      <span className={`status-indicator ${dot}`} />
      {text}
    </span>
  );
}
