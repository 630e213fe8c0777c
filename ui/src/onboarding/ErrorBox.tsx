// An error text in the destructive colour beside a warning triangle, on a tinted box with a 2 px
// left border.
//
//   {error && <ErrorBox>{error}</ErrorBox>}
import { TriangleAlert } from 'lucide-react';
import type { ReactNode } from 'react';

export function ErrorBox({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="flex w-full max-w-[28rem] items-start gap-2 border-l-2 border-destructive bg-destructive/5 p-3 text-sm text-destructive">
      <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
      <span className="break-words">{children}</span>
    </div>
  );
}
