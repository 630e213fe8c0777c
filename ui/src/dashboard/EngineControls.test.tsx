// The engine controls on their own: the distance preview, the market choice and its leverage clamp.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../test/backend';
import { scriptedExchange } from '../test/exchange';
import { EngineControls } from './EngineControls';
import { META, STOPPED } from './fixtures';
import { riskPreview } from './riskPreview';

// The market selector comes with its own work; here it stands as a list of names to pick.
vi.mock('./MarketSelector', () => ({
  MarketSelector: ({ selected, onSelect, onClose }: { selected: string; onSelect: (n: string) => void; onClose: () => void }) => (
    <div role="dialog" data-selected={selected}>
      {['SOL', 'HYPE', 'BTC', 'xyz:GOLD'].map((name) => (
        <button key={name} type="button" onClick={() => onSelect(name)}>{`pick ${name}`}</button>
      ))}
      <button type="button" onClick={onClose}>close</button>
    </div>
  ),
}));

// The engine configuration's distances (1000 / L and 3200 / L bps); the browser test reads them
// from the table that the configuration's own test checks.
const EXIT_DISTANCES = [
  { leverage: 1, stop_bps: 1000, tp_bps: 3200 },
  { leverage: 10, stop_bps: 100, tp_bps: 320 },
  { leverage: 50, stop_bps: 20, tp_bps: 64 },
  { leverage: 200, stop_bps: 5, tp_bps: 16 },
];

let backend: ScriptedBackend;
let exchange: ReturnType<typeof scriptedExchange>;

beforeEach(() => {
  backend = scriptedBackend({ start_bot: () => null });
  exchange = scriptedExchange({ meta: () => META });
});
afterEach(() => {
  backend.stop();
  exchange.stop();
});

const mount = () => render(<EngineControls status={STOPPED} onStatusChange={() => {}} />);
const maxShown = () => screen.getByTestId('market-button').textContent!.match(/(\d+)x max/)![1];
const leverage = () => screen.getByTestId('leverage-value').textContent;
const pick = async (name: string) => {
  fireEvent.click(screen.getByTestId('market-button'));
  fireEvent.click(await screen.findByText(`pick ${name}`));
};

describe('riskPreview', () => {
  it('rounds to one decimal', () => {
    expect(riskPreview(40)).toEqual({ stopBps: 25, tpBps: 80 });
    expect(riskPreview(7)).toEqual({ stopBps: 142.9, tpBps: 457.1 });
    expect(riskPreview(3)).toEqual({ stopBps: 333.3, tpBps: 1066.7 });
  });

  it.each(EXIT_DISTANCES)('shows the back end\'s distances for leverage $leverage', async ({ leverage: l, stop_bps, tp_bps }) => {
    exchange.handlers.meta = () => ({ universe: [{ name: 'BTC', szDecimals: 5, maxLeverage: 200 }] });
    mount();
    await waitFor(() => expect(maxShown()).toBe('200'));
    fireEvent.change(screen.getByLabelText('Leverage'), { target: { value: String(l) } });
    expect(leverage()).toBe(`${l}x`);
    expect(screen.getByTestId('stop-bps').textContent).toBe(`${stop_bps} bps`);
    expect(screen.getByTestId('tp-bps').textContent).toBe(`${tp_bps} bps`);
    fireEvent.click(screen.getByText('Start Engine'));
    await waitFor(() => expect(backend.calls).toEqual([{ cmd: 'start_bot', args: { coin: 'BTC', maxLeverage: l } }]));
  });
});

describe('EngineControls market choice', () => {
  it('starts with BTC at 40x and lowers the leverage to a smaller maximum, never raises it', async () => {
    mount();
    expect(screen.getByTestId('market-button').textContent).toContain('BTC');
    expect(leverage()).toBe('40x');
    await waitFor(() => expect(maxShown()).toBe('40'));
    await pick('SOL');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(maxShown()).toBe('20');
    expect(leverage()).toBe('20x');
    await pick('HYPE');
    expect(maxShown()).toBe('50');
    expect(leverage()).toBe('20x');
  });

  it('leaves the leverage alone for a market the main dex does not list, capped at 50 on the slider', async () => {
    mount();
    await waitFor(() => expect(maxShown()).toBe('40'));
    await pick('xyz:GOLD');
    expect(screen.getByTestId('market-button').textContent).toContain('xyz:GOLD');
    expect(maxShown()).toBe('50');
    expect(screen.getByLabelText('Leverage').getAttribute('max')).toBe('50');
    expect(leverage()).toBe('40x');
    fireEvent.click(screen.getByText('Start Engine'));
    await waitFor(() => expect(backend.calls[0]!.args).toEqual({ coin: 'xyz:GOLD', maxLeverage: 40 }));
  });

  it('hands the selector the current market and closes it without a change', async () => {
    mount();
    fireEvent.click(screen.getByTestId('market-button'));
    expect(screen.getByRole('dialog').dataset.selected).toBe('BTC');
    await act(async () => fireEvent.click(screen.getByText('close')));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByTestId('market-button').textContent).toContain('BTC');
  });
});
