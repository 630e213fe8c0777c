import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, scriptedBackend, type ScriptedBackend } from '../test/backend';
import { UpdateBanner } from './UpdateBanner';

let backend: ScriptedBackend;
const offer = { rid: 1, currentVersion: '0.1.39', version: '0.2.0', date: '', body: '' };

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  backend = scriptedBackend({ 'plugin:updater|check': () => offer, 'plugin:process|restart': () => null });
});
afterEach(() => {
  backend.stop();
  vi.restoreAllMocks();
});

const banner = () => screen.queryByTestId('update-banner');

describe('UpdateBanner', () => {
  it('shows 0% for an update of unknown size until it is installed, then restarts', async () => {
    const done = deferred();
    backend.handlers['plugin:updater|download_and_install'] = () => done.promise;
    render(<UpdateBanner />);
    await screen.findByText('v0.2.0 is ready to install.');
    fireEvent.click(screen.getByRole('button', { name: 'INSTALL' }));
    await screen.findByText('Downloading Update');
    const { onEvent, rid } = backend.calls.find((c) => c.cmd === 'plugin:updater|download_and_install')!.args;
    expect(rid).toBe(1);
    await act(async () => {
      backend.emit(String(onEvent), { event: 'Started', data: {} });
      backend.emit(String(onEvent), { event: 'Progress', data: { chunkLength: 500 } });
    });
    expect(screen.getByText('0%')).toBeTruthy();
    await act(async () => done.resolve(null));
    await screen.findByText('Restart to apply v0.2.0.');
    fireEvent.click(screen.getByRole('button', { name: 'RESTART NOW' }));
    await waitFor(() => expect(backend.names()).toContain('plugin:process|restart'));
  });

  it('follows the progress of an update of known size', async () => {
    const done = deferred();
    backend.handlers['plugin:updater|download_and_install'] = () => done.promise;
    render(<UpdateBanner />);
    fireEvent.click(await screen.findByRole('button', { name: 'INSTALL' }));
    await waitFor(() => expect(backend.names()).toContain('plugin:updater|download_and_install'));
    const { onEvent } = backend.calls.find((c) => c.cmd === 'plugin:updater|download_and_install')!.args;
    await act(async () => {
      backend.emit(String(onEvent), { event: 'Started', data: { contentLength: 3000 } });
      backend.emit(String(onEvent), { event: 'Progress', data: { chunkLength: 1000 } });
    });
    expect(screen.getByText('33%')).toBeTruthy();
    await act(async () => backend.emit(String(onEvent), { event: 'Finished', data: {} }));
    await screen.findByText('Update Installed');
    await act(async () => done.resolve(null));
  });

  const hidden: { name: string; arrange: () => void; click?: string }[] = [
    { name: 'no update', arrange: () => (backend.handlers['plugin:updater|check'] = () => null) },
    {
      name: 'a failed check',
      arrange: () =>
        (backend.handlers['plugin:updater|check'] = () => {
          throw 'the updater has no endpoints configured';
        }),
    },
    {
      name: 'an update no longer offered at INSTALL',
      arrange: () => {
        let n = 0;
        backend.handlers['plugin:updater|check'] = () => (n++ === 0 ? offer : null);
      },
      click: 'INSTALL',
    },
    {
      name: 'a download whose signature does not verify',
      arrange: () =>
        (backend.handlers['plugin:updater|download_and_install'] = () => {
          throw 'signature verification failed';
        }),
      click: 'INSTALL',
    },
    { name: 'LATER', arrange: () => {}, click: 'LATER' },
  ];
  it.each(hidden)('hides itself after $name', async ({ arrange, click }) => {
    arrange();
    render(<UpdateBanner />);
    await waitFor(() => expect(backend.names()).toContain('plugin:updater|check'));
    if (click) fireEvent.click(await screen.findByRole('button', { name: click }));
    await waitFor(() => expect(banner()).toBeNull());
    // Settled: it stays hidden.
    await new Promise((r) => setTimeout(r, 50));
    expect(banner()).toBeNull();
  });
});
