import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { invoke } from './lib/bridge';

// Until the dashboard arrives the page proves the bridge: it asks the back end for its
// configuration and shows the answer.
function BridgeCheck() {
  const [answer, setAnswer] = useState<string>('—');
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invoke('get_config').then(
      (value) => setAnswer(JSON.stringify(value)),
      (e) => setError(String(e)),
    );
  }, []);
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4">
      <h1 className="text-2xl font-bold tracking-wide text-primary">Velmora</h1>
      <p className="text-sm text-muted-foreground">get_config</p>
      <pre id="config-answer" data-state={error ? 'error' : answer === '—' ? 'pending' : 'done'}
           className="bg-card px-6 py-3 font-mono text-lg">
        {error ?? answer}
      </pre>
    </main>
  );
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <BridgeCheck />
  </StrictMode>,
);
