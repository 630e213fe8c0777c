// Opens an address in the system's browser through the shell's URL opener. A refusal or failure is
// logged with "[opener] failed"; the page never navigates away.
//
//   openExternal('https://example.org/docs');
import { invoke } from '../lib/bridge';

export function isExternalAddress(address: string): boolean {
  return /^https?:\/\//i.test(address);
}

export function openExternal(url: string): void {
  invoke('plugin:opener|open_url', { url }).catch((error: unknown) => {
    console.error('[opener] failed', url, error);
  });
}
