// The chat store's logic: per channel the messages sorted by id without duplicates, at most the
// last 200, and the id of the last message held, from which a reload continues.

export interface ChatMessage {
  id: number;
  channel: string;
  from: number;
  name: string;
  avatar: string;
  text: string;
  at: string;
}

export const KEEP = 200;

export class ChatLog {
  private channels = new Map<string, ChatMessage[]>();

  messages(channel: string): ChatMessage[] {
    return this.channels.get(channel) ?? [];
  }

  channelNames(): string[] {
    return [...this.channels.keys()];
  }

  /** The id of the last message held, 0 for none (the argument of ChatHistory). */
  lastID(channel: string): number {
    const list = this.messages(channel);
    return list.length ? list[list.length - 1].id : 0;
  }

  /** Holds the channel from now on, even before its first message. */
  hold(channel: string) {
    if (!this.channels.has(channel)) this.channels.set(channel, []);
  }

  /** Adds messages (from history or events); duplicates and order are taken care of. */
  add(channel: string, incoming: ChatMessage[]) {
    const list = [...this.messages(channel)];
    const seen = new Set(list.map((m) => m.id));
    let sorted = true;
    for (const m of incoming) {
      if (seen.has(m.id)) continue;
      seen.add(m.id);
      if (list.length && m.id < list[list.length - 1].id) sorted = false;
      list.push(m);
    }
    if (!sorted) list.sort((a, b) => a.id - b.id);
    this.channels.set(channel, list.slice(-KEEP));
  }

  forget(channel: string) {
    this.channels.delete(channel);
  }

  clear() {
    this.channels.clear();
  }

  /** Messages after `seenID` not written by `self`, for the badge. */
  unread(channel: string, seenID: number, self: number): number {
    return this.messages(channel).filter((m) => m.id > seenID && m.from !== self).length;
  }
}

/** The badge text: the count, "99+" above 99, nothing for 0. */
export const badge = (n: number) => (n <= 0 ? '' : n > 99 ? '99+' : String(n));
