// The update box in the dashboard's bottom-right corner, over the window shell's self-updater:
// it checks once when it is created, downloads and installs on "INSTALL" (progress from the
// updater's events on a channel of its own), and restarts the application on "RESTART NOW". A
// failed check or download (an update whose signature does not verify included) hides it silently.
//
//   <UpdateBanner />
//
// Shell commands: "plugin:updater|check" → {rid, version, ...} or null;
// "plugin:updater|download_and_install" {rid, onEvent} with the events {event, data} on the channel
// `onEvent`; "plugin:process|restart".
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { invoke, listen } from '../lib/bridge';

export type UpdateStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready';

interface OfferedUpdate {
  rid: number;
  version: string;
}

type ProgressEvent =
  | { event: 'Started'; data?: { contentLength?: number } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: 'Finished'; data?: unknown };

let nextChannel = 1;

async function checkForUpdate(): Promise<OfferedUpdate | null> {
  const offered = await invoke<OfferedUpdate | null>('plugin:updater|check', {});
  return offered !== null && typeof offered === 'object' ? offered : null;
}

const CUT_CORNER = 'polygon(0 0, calc(100% - 8px) 0, 100% 8px, 100% 100%, 0 100%)';
const actionButton: CSSProperties = {
  background: 'linear-gradient(60deg, #00FF9C, #00cc7d)',
  color: '#0A0A0F',
  fontWeight: 700,
  fontSize: 12,
  clipPath: CUT_CORNER,
  padding: '8px 12px',
};
const title: CSSProperties = {
  fontSize: 13,
  fontWeight: 600,
  textTransform: 'uppercase',
  letterSpacing: '0.05em',
  color: '#CFDEE7',
};
const body: CSSProperties = { fontSize: 12, color: '#CFDEE799' };

export function UpdateBanner() {
  const [status, setStatus] = useState<UpdateStatus>('idle');
  const [version, setVersion] = useState('');
  const [progress, setProgress] = useState(0);
  const [dismissed, setDismissed] = useState(false);
  const alive = useRef(true);
  const checked = useRef(false);

  useEffect(() => {
    alive.current = true;
    // Once per banner, also under strict mode's second effect run.
    if (!checked.current) {
      checked.current = true;
      setStatus('checking');
      checkForUpdate().then(
        (update) => {
          if (!alive.current) return;
          if (update) {
            setVersion(String(update.version ?? ''));
            setStatus('available');
          } else {
            setStatus('idle');
          }
        },
        () => alive.current && setStatus('idle'),
      );
    }
    return () => {
      alive.current = false;
    };
  }, []);

  const install = async () => {
    setStatus('downloading');
    let unlisten: (() => void) | null = null;
    try {
      const update = await checkForUpdate();
      if (!update) {
        if (alive.current) setStatus('idle');
        return;
      }
      let downloaded = 0;
      let total = 0;
      const channel = `velmora:updater-progress-${nextChannel++}`;
      unlisten = listen<ProgressEvent>(channel, (message) => {
        if (!alive.current || message === null || typeof message !== 'object') return;
        if (message.event === 'Started') {
          downloaded = 0;
          total = Number(message.data?.contentLength ?? 0) || 0;
        } else if (message.event === 'Progress') {
          downloaded += Number(message.data?.chunkLength ?? 0) || 0;
          if (total !== 0) setProgress(Math.round((downloaded / total) * 100));
        } else if (message.event === 'Finished') {
          setStatus('ready');
        }
      });
      await invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel });
      if (alive.current) setStatus('ready');
    } catch (failure) {
      console.warn('[updater] update failed:', failure);
      if (alive.current) setStatus('idle');
    } finally {
      unlisten?.();
    }
  };

  const restart = () => {
    invoke('plugin:process|restart', {}).catch((failure: unknown) => console.warn('[updater] restart failed:', failure));
  };

  if (dismissed || status === 'idle' || status === 'checking') return null;
  return (
    <div
      role="status"
      data-testid="update-banner"
      style={{
        position: 'fixed',
        right: 24,
        bottom: 24,
        zIndex: 9999,
        background: '#19191f',
        padding: '16px 20px',
        maxWidth: 340,
        fontFamily: 'Inter, sans-serif',
        boxShadow: '0 0 40px rgba(0, 229, 255, 0.05)',
        display: 'flex',
        flexDirection: 'column',
        gap: 8,
      }}
    >
      {status === 'available' && (
        <>
          <div style={title}>Update Available</div>
          <div style={body}>{`v${version} is ready to install.`}</div>
          <div style={{ display: 'flex', gap: 8 }}>
            <button type="button" style={{ ...actionButton, flex: 1 }} onClick={() => void install()}>
              INSTALL
            </button>
            <button
              type="button"
              style={{ background: 'transparent', color: '#CFDEE760', border: '1px solid #CFDEE715', fontSize: 12, padding: '8px 12px' }}
              onClick={() => setDismissed(true)}
            >
              LATER
            </button>
          </div>
        </>
      )}
      {status === 'downloading' && (
        <>
          <div style={title}>Downloading Update</div>
          <div style={{ height: 4, background: '#0e0e13' }}>
            <div
              data-testid="update-progress"
              style={{
                height: '100%',
                width: `${progress}%`,
                background: 'linear-gradient(60deg, #04D5FF, #00E5FF)',
                transition: 'width 0.2s',
              }}
            />
          </div>
          <div style={{ fontSize: 11, color: '#CFDEE750' }}>{`${progress}%`}</div>
        </>
      )}
      {status === 'ready' && (
        <>
          <div style={{ ...title, color: '#00FF9C' }}>Update Installed</div>
          <div style={body}>{`Restart to apply v${version}.`}</div>
          <button type="button" style={{ ...actionButton, width: '100%' }} onClick={restart}>
            RESTART NOW
          </button>
        </>
      )}
    </div>
  );
}
