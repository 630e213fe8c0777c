// The main screen after onboarding. Its panels (status, controls, chart, trades) arrive with the
// dashboard's own work; until then it names itself so the gate's outcome is visible.
export function Dashboard() {
  return (
    <main data-testid="dashboard" className="flex min-h-screen flex-col items-center justify-center gap-2">
      <h1 className="font-display text-2xl font-bold">Dashboard</h1>
      <p className="text-sm text-muted-foreground">—</p>
    </main>
  );
}
