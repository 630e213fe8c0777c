// A screen's heading under its 64 px icon square (the screen's icon in the primary colour).
//
//   <ScreenHeading icon={Unplug} title="Connect Your Wallet"><p>...</p></ScreenHeading>
import type { LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';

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
