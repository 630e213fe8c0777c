// Finds or creates the agent wallet through the back end: the stored agent address when there is
// one, otherwise a new wallet from `generate_wallet`. One lookup runs at a time: a caller that
// asks while one is in flight (React's strict mode mounts a screen twice) shares its answer, so
// a second generation can never replace the key the user is about to authorise.
//
//   const address = await findOrCreateAgent();
import { invoke } from '../lib/bridge';

let inFlight: Promise<string> | null = null;

async function lookup(): Promise<string> {
  const stored = await invoke<string | null>('agent_wallet_address');
  if (typeof stored === 'string' && stored !== '') return stored;
  const created = await invoke<{ address: string }>('generate_wallet');
  return created.address;
}

export function findOrCreateAgent(): Promise<string> {
  if (!inFlight) {
    inFlight = lookup().finally(() => {
      inFlight = null;
    });
  }
  return inFlight;
}
