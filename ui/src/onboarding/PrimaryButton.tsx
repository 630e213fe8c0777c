// The onboarding screens' main action: full width up to 28 rem, the primary gradient, the cut
// top-right corner (its keyboard focus drawn inside the box); dimmed while disabled.
//
//   <PrimaryButton onClick={next}>Continue</PrimaryButton>
import type { ButtonHTMLAttributes } from 'react';

export function PrimaryButton({ className = '', children, ...rest }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={`btn-primary-gradient clip-kinetic flex w-full max-w-[28rem] items-center justify-center gap-2 px-6 py-3 text-sm font-semibold text-primary-foreground transition-opacity hover:opacity-90 disabled:opacity-50 ${className}`}
      {...rest}
    >
      {children}
    </button>
  );
}
