// The running engine's latest snapshot: `get_live_snapshot` at once and then every second on a
// fixed timer, without waiting for earlier calls (a start in progress holds them all). A null
// answer (no engine) and a failure keep the last snapshot, so a stopped run stays on screen.
import { useEffect, useState } from 'react';
import { invoke } from '../lib/bridge';
import type { SnapshotDto } from './types';

export const SNAPSHOT_POLL_MS = 1000;

export function useEngineStream(): SnapshotDto | null {
  const [snapshot, setSnapshot] = useState<SnapshotDto | null>(null);
  useEffect(() => {
    let live = true;
    const poll = () => {
      invoke<SnapshotDto | null>('get_live_snapshot').then(
        (next) => {
          if (live && next !== null && typeof next === 'object') setSnapshot(next);
        },
        (error: unknown) => {
          if (live) console.warn('[useEngineStream] invoke failed:', error);
        },
      );
    };
    poll();
    const timer = setInterval(poll, SNAPSHOT_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return snapshot;
}
