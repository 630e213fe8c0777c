// The small muted way back of an onboarding screen, with its arrow.
//
//   <BackLink label="Back" onClick={back} />
import { ArrowLeft } from 'lucide-react';

export function BackLink({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex items-center gap-1.5 text-sm text-muted-foreground transition-colors hover:text-foreground"
    >
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {label}
    </button>
  );
}
