// A number that marks its last move: green after a rise, red after a fall, kept until the next
// change, with a short brightness flash at each change. Until the first change it wears
// `defaultClass`. A null value reads "—" and is no move.
//
//   <TickValue value={equity} format={(v) => `$${v.toFixed(2)}`} defaultClass="text-primary" />
import { useEffect, useRef, useState } from 'react';

export const FLASH_MS = 500;

type Direction = 'none' | 'up' | 'down';

export function TickValue({
  value,
  format,
  className = '',
  defaultClass = '',
}: {
  value: number | null;
  format: (value: number) => string;
  className?: string;
  defaultClass?: string;
}) {
  const previous = useRef<number | null>(value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [direction, setDirection] = useState<Direction>('none');
  const [flash, setFlash] = useState(false);

  useEffect(() => {
    if (value === null || Number.isNaN(value)) return;
    const before = previous.current;
    if (before === null) {
      previous.current = value;
      return;
    }
    if (value === before) return;
    setDirection(value > before ? 'up' : 'down');
    setFlash(true);
    previous.current = value;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setFlash(false);
    }, FLASH_MS);
  }, [value]);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const colour = direction === 'up' ? 'text-success' : direction === 'down' ? 'text-destructive' : defaultClass;
  const classes = [className, colour, flash ? 'tick-flash' : ''].filter((c) => c !== '').join(' ');
  return (
    <span className={classes} data-tick={direction}>
      {value === null || !Number.isFinite(value) ? '—' : format(value)}
    </span>
  );
}
