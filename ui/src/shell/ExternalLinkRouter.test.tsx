// External links and window.open go to the shell's URL opener; everything else is left alone.
import { fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { scriptedBackend, type ScriptedBackend } from '../test/backend';
import { ExternalLinkRouter } from './ExternalLinkRouter';

let backend: ScriptedBackend;
beforeEach(() => {
  backend = scriptedBackend({ 'plugin:opener|open_url': () => null });
});
afterEach(() => {
  backend.stop();
  vi.restoreAllMocks();
});

describe('ExternalLinkRouter', () => {
  const cases: { name: string; href: string; routed: boolean }[] = [
    { name: 'https link', href: 'https://example.org/a', routed: true },
    { name: 'http link', href: 'http://example.org/a', routed: true },
    { name: 'scheme in capitals', href: 'HTTPS://EXAMPLE.ORG/A', routed: true },
    { name: 'mail link', href: 'mailto:someone@example.org', routed: false },
    { name: 'relative link', href: '/dashboard', routed: false },
    { name: 'fragment', href: '#top', routed: false },
  ];
  it.each(cases)('$name', async ({ href, routed }) => {
    const { getByText } = render(
      <>
        <ExternalLinkRouter />
        <a href={href} target="_blank" rel="noopener noreferrer">
          <span>link</span>
        </a>
      </>,
    );
    // The click lands on a child of the link; the page must not navigate when it is routed.
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    getByText('link').dispatchEvent(event);
    expect(event.defaultPrevented).toBe(routed);
    if (routed) {
      await waitFor(() => expect(backend.calls).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: href } }]));
    } else {
      expect(backend.calls).toEqual([]);
    }
  });

  it('routes window.open for web addresses, passes others on and restores it when unmounted', async () => {
    const original = vi.fn(() => null);
    window.open = original as unknown as typeof window.open;
    const { unmount } = render(<ExternalLinkRouter />);
    expect(window.open(new URL('https://example.org/x'))).toBeNull();
    window.open('about:blank', '_self');
    await waitFor(() => expect(backend.calls).toHaveLength(1));
    expect(backend.calls[0]!.args).toEqual({ url: 'https://example.org/x' });
    expect(original).toHaveBeenCalledWith('about:blank', '_self');
    unmount();
    expect(window.open).toBe(original);
  });

  it('logs a refused open and stays on the page', async () => {
    backend.handlers['plugin:opener|open_url'] = () => {
      throw 'not allowed to open url https://example.org/';
    };
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { getByText } = render(
      <>
        <ExternalLinkRouter />
        <a href="https://example.org/">go</a>
      </>,
    );
    fireEvent.click(getByText('go'));
    await waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        '[opener] failed',
        'https://example.org/',
        'not allowed to open url https://example.org/',
      ),
    );
  });
});
