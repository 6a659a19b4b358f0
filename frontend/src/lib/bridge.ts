// The one boundary between the page and the client: typed calls by operation name and events.
// Transports: the loopback web shell (WebSocket) and the desktop window (script message handler);
// tests use a fake.

export type Handler = (data: unknown) => void;

export interface Transport {
  send(message: string): void;
  onMessage(fn: (message: string) => void): void;
}

/** A failed call: the client's text for the user. */
export class CallError extends Error {
  constructor(readonly op: string, message: string) {
    super(message);
    this.name = 'CallError';
  }
}

interface Pending {
  op: string;
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
}

export class Bridge {
  private next = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Set<Handler>>();

  constructor(private transport: Transport) {
    transport.onMessage((text) => this.receive(text));
  }

  call<T = unknown>(op: string, ...args: unknown[]): Promise<T> {
    const id = this.next++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { op, resolve: resolve as (v: unknown) => void, reject });
      this.transport.send(JSON.stringify({ id, op, args }));
    });
  }

  /** Subscribes to an event; returns the unsubscribe function. */
  on(event: string, fn: Handler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
  }

  private receive(text: string) {
    let m: { id?: number; ok?: unknown; err?: string; event?: string; data?: unknown };
    try {
      m = JSON.parse(text);
    } catch {
      return;
    }
    if (typeof m.event === 'string') {
      for (const fn of this.handlers.get(m.event) ?? []) fn(m.data);
      return;
    }
    if (typeof m.id !== 'number') return;
    const p = this.pending.get(m.id);
    if (!p) return;
    this.pending.delete(m.id);
    if ('err' in m) p.reject(new CallError(p.op, String(m.err)));
    else p.resolve(m.ok ?? null);
  }
}

/** The web shell: one WebSocket to the page's own origin; calls wait until it is open. */
export function webSocketTransport(url = `ws://${location.host}/ws`): Transport {
  const ws = new WebSocket(url);
  const queue: string[] = [];
  ws.addEventListener('open', () => queue.splice(0).forEach((m) => ws.send(m)));
  return {
    send: (m) => (ws.readyState === WebSocket.OPEN ? ws.send(m) : queue.push(m)),
    onMessage: (fn) => ws.addEventListener('message', (e) => fn(String(e.data))),
  };
}

interface KytHost {
  webkit?: { messageHandlers?: { kyt?: { postMessage(m: string): void } } };
  __kytDeliver?: (m: string) => void;
}

/** The desktop window: messages to the script handler "kyt", answers through __kytDeliver. */
export function desktopTransport(host: KytHost = window as unknown as KytHost): Transport | null {
  const handler = host.webkit?.messageHandlers?.kyt;
  if (!handler) return null;
  const listeners: ((m: string) => void)[] = [];
  host.__kytDeliver = (m) => listeners.forEach((fn) => fn(m));
  return { send: (m) => handler.postMessage(m), onMessage: (fn) => listeners.push(fn) };
}
