// TickValue: the colour of the last move stays until the next change; the flash lasts 500 ms.
import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TickValue } from './TickValue';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const fmt = (v: number) => `${v >= 0 ? '+' : ''}${v.toFixed(1)} bps`;
const view = (value: number | null) => <TickValue value={value} format={fmt} className="font-mono" defaultClass="text-success" />;

describe('TickValue', () => {
  it('marks rises and falls, keeps the mark after the flash, and ignores null', () => {
    const { container, rerender } = render(view(5));
    const span = () => container.querySelector('span')!;
    expect(span().className).toBe('font-mono text-success');
    expect(span().textContent).toBe('+5.0 bps');

    rerender(view(6));
    expect(span().className).toBe('font-mono text-success tick-flash');
    act(() => vi.advanceTimersByTime(499));
    expect(span().className).toContain('tick-flash');
    act(() => vi.advanceTimersByTime(1));
    expect(span().className).toBe('font-mono text-success');

    // A fall of a positive value reads in the loss colour, and stays so.
    rerender(view(5));
    expect(span().className).toBe('font-mono text-destructive tick-flash');
    act(() => vi.advanceTimersByTime(600));
    expect(span().className).toBe('font-mono text-destructive');
    expect(span().dataset.tick).toBe('down');

    // The same value again is no move; null reads "—" and is no move either.
    rerender(view(5));
    expect(span().className).toBe('font-mono text-destructive');
    rerender(view(null));
    expect(span().textContent).toBe('—');
    rerender(view(5.5));
    expect(span().className).toBe('font-mono text-success tick-flash');
  });

  it('restarts the flash at each change and cancels its timer when it goes away', () => {
    const { container, rerender, unmount } = render(view(1));
    rerender(view(2));
    act(() => vi.advanceTimersByTime(400));
    rerender(view(1));
    act(() => vi.advanceTimersByTime(400));
    expect(container.querySelector('span')!.className).toContain('tick-flash');
    act(() => vi.advanceTimersByTime(100));
    expect(container.querySelector('span')!.className).not.toContain('tick-flash');
    rerender(view(3));
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
