// The lobby's figures and the room list's filter.

export interface Member {
  id: number;
  name: string;
  team: number;
  seat: number;
  ready: boolean;
  race: string;
  color: string;
  avatar: string;
}
export interface Room {
  id: string;
  title: string;
  game_name: string;
  map: string;
  map_title: string;
  max_players: number;
  owner: number;
  members: Member[] | null;
  state: string;
}

export type Filter = 'all' | 'waiting' | 'playing';

const playing = (r: Room) => r.state === 'starting' || r.state === 'in_game';

export function figures(rooms: Room[]) {
  return {
    waiting: rooms.filter((r) => r.state === 'lobby').length,
    playing: rooms.filter(playing).length,
    inRooms: rooms.reduce((n, r) => n + (r.members?.length ?? 0), 0),
  };
}

export function filterRooms(rooms: Room[], f: Filter): Room[] {
  if (f === 'waiting') return rooms.filter((r) => r.state === 'lobby');
  if (f === 'playing') return rooms.filter(playing);
  return rooms;
}

/** "已满" only for a room that still waits and has every seat taken. */
export const isFull = (r: Room) => r.state === 'lobby' && (r.members?.length ?? 0) >= r.max_players;

/** What a room row's button says and whether it can be pressed. */
export function joinButton(r: Room, myRoom: string, online: boolean): { text: string; enabled: boolean } {
  if (r.id === myRoom) return { text: '回到房间', enabled: true };
  if (r.state !== 'lobby') return { text: '游戏中', enabled: false };
  if (isFull(r)) return { text: '已满', enabled: false };
  return { text: '加入', enabled: online && !myRoom };
}
