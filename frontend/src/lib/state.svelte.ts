// The page's shared stores, filled from the client's operations and events.
import { client } from './client';
import { CallError } from './bridge';
import { ChatLog, type ChatMessage } from './chat/chat';
import { NoticeQueue, type Level, type Notice } from './notices/notices';
import type { Room } from './lobby/figures';

export interface Me {
  logged_in: boolean;
  server: string;
  user_id: number;
  user_name: string;
}
export interface UserOnline {
  id: number;
  name: string;
  avatar: string;
}
export interface PlayState {
  room_id: string;
  missing: number[] | null;
  war3: string;
}

export type Page = 'lobby' | 'chat' | 'room' | 'settings';

export const ui = $state({
  started: false,
  me: null as Me | null,
  page: 'lobby' as Page,
  rooms: [] as Room[],
  online: false,
  everOnline: false,
  play: { room_id: '', missing: null, war3: '' } as PlayState,
  onlineCount: 0,
  users: [] as UserOnline[],
  pings: {} as Record<number, number>,
  notices: [] as Notice[],
  chatVersion: 0,
});

export const chat = new ChatLog();
const notices = new NoticeQueue((list) => (ui.notices = list));

export function notify(level: Level, text: string) {
  notices.push(level, text);
}

/** Runs a call; a failure becomes an error notice. */
export async function attempt<T>(op: string, ...args: unknown[]): Promise<T | undefined> {
  try {
    return await client.call<T>(op, ...args);
  } catch (e) {
    notify('error', e instanceof CallError ? e.message : String(e));
    return undefined;
  }
}

export async function reloadChannel(channel: string) {
  chat.hold(channel);
  try {
    const list = await client.call<ChatMessage[]>('ChatHistory', channel, chat.lastID(channel));
    chat.add(channel, list ?? []);
    ui.chatVersion++;
  } catch (e) {
    notify('error', e instanceof CallError ? e.message : String(e));
  }
}

// Counts the events per store, so that a query answered after a newer event does not overwrite it.
const seen: Record<string, number> = {};
const bump = (store: string) => (seen[store] = (seen[store] ?? 0) + 1);

async function loadMe() {
  ui.me = await client.call<Me>('Who');
  ui.started = true;
  if (!ui.me.logged_in) return;
  const before = { ...seen };
  const fresh = (store: string) => (seen[store] ?? 0) === (before[store] ?? 0);
  const [rooms, conn, play, online, users, pings] = await Promise.all([
    client.call<Room[]>('Rooms'),
    client.call<{ online: boolean }>('Conn'),
    client.call<PlayState>('Play'),
    client.call<number>('Online'),
    client.call<UserOnline[]>('Users'),
    client.call<{ player: number; rtt_ms: number }[]>('Pings'),
  ]);
  if (fresh('rooms')) ui.rooms = rooms ?? [];
  if (fresh('conn')) {
    ui.online = conn.online;
    if (conn.online) ui.everOnline = true;
  }
  if (fresh('play')) ui.play = play;
  if (fresh('online')) ui.onlineCount = online;
  if (fresh('users')) ui.users = users ?? [];
  for (const p of pings ?? []) if (!(p.player in ui.pings)) ui.pings[p.player] = p.rtt_ms;
}

export async function signOut() {
  await attempt('Logout');
  chat.clear();
  ui.pings = {};
  ui.rooms = [];
  ui.online = false;
  ui.everOnline = false;
  ui.page = 'lobby';
  await loadMe();
}

export async function joinRoom(id: string) {
  const room = await attempt<Room>('JoinRoom', id);
  if (room) ui.page = 'room';
}

export function start() {
  client.on('rooms', (d) => {
    bump('rooms');
    ui.rooms = (d as Room[]) ?? [];
  });
  client.on('conn', (d) => {
    bump('conn');
    const c = d as { online: boolean; reason?: string };
    const back = c.online && !ui.online;
    ui.online = c.online;
    if (c.online) {
      ui.everOnline = true;
      if (back) for (const ch of chat.channelNames()) void reloadChannel(ch);
    }
    if (c.reason === 'unauthorized') {
      notify('error', '登录已失效，请重新登录');
      void signOut();
    }
  });
  client.on('play', (d) => {
    bump('play');
    const p = d as PlayState;
    if (ui.play.room_id && p.room_id !== ui.play.room_id) chat.forget(`room:${ui.play.room_id}`);
    if (!p.room_id && ui.page === 'room') ui.page = 'lobby';
    ui.play = p;
  });
  client.on('notice', (d) => {
    const n = d as { level: Level; text: string };
    notify(n.level, n.text);
  });
  client.on('online', (d) => {
    bump('online');
    ui.onlineCount = d as number;
  });
  client.on('users', (d) => {
    bump('users');
    ui.users = (d as UserOnline[]) ?? [];
  });
  client.on('ping', (d) => {
    const p = d as { player: number; rtt_ms: number };
    ui.pings[p.player] = p.rtt_ms;
  });
  client.on('chat', (d) => {
    const m = d as ChatMessage;
    chat.add(m.channel, [m]);
    ui.chatVersion++;
  });
  void loadMe();
}

export { loadMe };
