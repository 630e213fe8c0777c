// A card whose border and inner glow light up around the pointer while it hovers (the stylesheet's
// `spotlight-card` draws the layers; this component feeds them the pointer position).
//
//   <SpotlightCard className="bg-surface-container p-4">...</SpotlightCard>
import type { CSSProperties, MouseEvent, ReactNode } from 'react';

export function SpotlightCard({
  children,
  className = '',
  size = 240,
  borderColor = 'rgba(0, 229, 255, 0.8)',
  glowColor,
}: {
  children: ReactNode;
  className?: string;
  size?: number;
  borderColor?: string;
  glowColor?: string;
}) {
  const style = {
    '--spotlight-size': `${size}px`,
    '--spotlight-border': borderColor,
    '--spotlight-glow': glowColor ?? 'transparent',
  } as CSSProperties;
  const onMouseMove = (event: MouseEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    event.currentTarget.style.setProperty('--mx', `${event.clientX - box.left}px`);
    event.currentTarget.style.setProperty('--my', `${event.clientY - box.top}px`);
  };
  return (
    <div className={`spotlight-card relative isolate ${className}`} style={style} onMouseMove={onMouseMove}>
      {children}
    </div>
  );
}
