// Sends every web address the page would open (a clicked link, window.open) to the system's browser
// instead: the window shows only the application's own page. Mail links, relative links and other
// schemes keep their normal behaviour. Draws nothing; while mounted it owns window.open.
//
//   <ExternalLinkRouter />
import { useEffect } from 'react';
import { isExternalAddress, openExternal } from './opener';

export function ExternalLinkRouter() {
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      const target = event.target;
      if (!(target instanceof Element)) return;
      const link = target.closest('a');
      const href = link?.getAttribute('href');
      if (!href || !isExternalAddress(href)) return;
      event.preventDefault();
      event.stopPropagation();
      openExternal(href);
    };
    document.addEventListener('click', onClick, true);

    const replaced = window.open;
    const routed = function (this: Window, url?: string | URL, ...rest: unknown[]) {
      const text = url === undefined ? '' : String(url);
      if (isExternalAddress(text)) {
        openExternal(text);
        return null;
      }
      return (replaced as (...a: unknown[]) => Window | null).call(window, url, ...rest);
    } as typeof window.open;
    window.open = routed;

    return () => {
      document.removeEventListener('click', onClick, true);
      if (window.open === routed) window.open = replaced;
    };
  }, []);
  return null;
}
