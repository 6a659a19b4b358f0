// Notices on screen: at most the last four; each goes by itself after 9 s ("error", "warn") or
// 5 s (others).

export type Level = 'ok' | 'info' | 'warn' | 'error';
export interface Notice {
  id: number;
  level: Level;
  text: string;
}

export const SHOWN = 4;
export const lifetime = (level: Level) => (level === 'error' || level === 'warn' ? 9000 : 5000);

type Timer = (fn: () => void, ms: number) => unknown;

export class NoticeQueue {
  private next = 1;
  list: Notice[] = [];

  // The timer is wrapped: the browser refuses setTimeout called as a method of another object.
  constructor(
    private changed: (list: Notice[]) => void = () => {},
    private timer: Timer = (fn, ms) => setTimeout(fn, ms),
  ) {}

  push(level: Level, text: string) {
    const n = { id: this.next++, level, text };
    this.list = [...this.list, n].slice(-SHOWN);
    this.changed(this.list);
    this.timer(() => this.dismiss(n.id), lifetime(level));
  }

  dismiss(id: number) {
    const before = this.list.length;
    this.list = this.list.filter((n) => n.id !== id);
    if (this.list.length !== before) this.changed(this.list);
  }
}
