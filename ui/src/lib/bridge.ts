// The page's side of the command bridge. The shell relays DOM events between the page and the back
// end: a call is a 'velmora:invoke' event whose detail is the JSON text {id, cmd, args}; its answer
// is a 'velmora:reply' event {id, ok, json | error}; back-end events arrive as 'velmora:event'
// {event, payload}. Everything travels as JSON text.

export interface BridgeTarget {
  addEventListener(type: string, listener: (event: Event) => void): void;
  removeEventListener(type: string, listener: (event: Event) => void): void;
  dispatchEvent(event: Event): boolean;
}

type Pending = { resolve: (value: unknown) => void; reject: (error: string) => void };

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly target: BridgeTarget) {
    target.addEventListener('velmora:reply', (event) => this.onReply(event));
    target.addEventListener('velmora:event', (event) => this.onEvent(event));
  }

  // Calls a back-end command by name with an argument object (keys in lower camel case). Resolves
  // with the JSON result; rejects with the command's error text, unchanged.
  invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      const detail = JSON.stringify({ id, cmd, args });
      this.target.dispatchEvent(new CustomEvent('velmora:invoke', { detail }));
    });
  }

  // Subscribes to a back-end event; returns the unsubscribe function.
  listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => set!.delete(h);
  }

  private onReply(event: Event) {
    const detail = (event as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    let reply: { id?: unknown; ok?: unknown; json?: unknown; error?: unknown };
    try {
      reply = JSON.parse(detail);
    } catch {
      return;
    }
    if (typeof reply.id !== 'number') return;
    const pending = this.pending.get(reply.id);
    if (!pending) return;
    this.pending.delete(reply.id);
    if (reply.ok === true && typeof reply.json === 'string') {
      try {
        pending.resolve(JSON.parse(reply.json));
      } catch {
        pending.reject('malformed answer from the back end');
      }
    } else {
      pending.reject(typeof reply.error === 'string' ? reply.error : String(reply.error));
    }
  }

  private onEvent(event: Event) {
    const detail = (event as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    let message: { event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(detail);
    } catch {
      return;
    }
    if (typeof message.event !== 'string') return;
    for (const handler of this.listeners.get(message.event) ?? []) handler(message.payload);
  }
}

let shared: Bridge | undefined;
function bridge(): Bridge {
  if (!shared) shared = new Bridge(document);
  return shared;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen<T>(event, handler);
}
