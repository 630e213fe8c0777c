// Pieces every onboarding screen shares: the icon square with the screen heading, the primary
// action button, the back link and the error box.
import { ArrowLeft, TriangleAlert, type LucideIcon } from 'lucide-react';
import type { ButtonHTMLAttributes, ReactNode } from 'react';

export function ScreenHeading({ icon: Icon, title, children }: { icon: LucideIcon; title: string; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center gap-4 text-center">
      <div className="flex h-16 w-16 items-center justify-center bg-surface-container-high">
        <Icon className="h-8 w-8 text-primary" aria-hidden />
      </div>
      <h2 className="font-display text-2xl font-bold">{title}</h2>
      {children}
    </div>
  );
}

export function PrimaryButton({ className = '', children, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={`btn-primary-gradient clip-kinetic flex w-full max-w-[28rem] items-center justify-center gap-2 px-6 py-3 text-sm font-semibold text-primary-foreground transition-opacity hover:opacity-90 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:opacity-50 ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}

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

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="flex w-full max-w-[28rem] items-start gap-2 border-l-2 border-destructive bg-destructive/5 p-3 text-sm text-destructive">
      <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
      <span className="break-words">{children}</span>
    </div>
  );
}
