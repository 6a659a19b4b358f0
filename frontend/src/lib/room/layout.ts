// The room screen's seats: teams from the room (plus the referee group), each seat holding a
// member, a computer or nobody; without teams, max_players seats filled in member order.
import type { Member } from '../lobby/figures';

export interface Computer {
  team: number;
  seat: number;
  level: string;
  race: string;
}
export interface Team {
  name: string;
  seats: number;
}
export interface RoomDetail {
  id: string;
  owner: number;
  state: string;
  max_players: number;
  members: Member[] | null;
  teams: Team[] | null;
  observers: number;
  computers: Computer[] | null;
}

export type Seat =
  | { kind: 'member'; team: number; seat: number; member: Member }
  | { kind: 'computer'; team: number; seat: number; computer: Computer }
  | { kind: 'empty'; team: number; seat: number };

export interface Group {
  team: number; // 0 for the referees
  name: string;
  referee: boolean;
  seats: Seat[];
  taken: number; // members and computers
}

export const REFEREES = '裁判';

export function layout(room: RoomDetail): Group[] {
  const members = room.members ?? [];
  const computers = room.computers ?? [];
  const teams = room.teams ?? [];
  if (teams.length === 0) {
    const seats: Seat[] = Array.from({ length: room.max_players }, (_, i) =>
      i < members.length ? { kind: 'member', team: 0, seat: i, member: members[i] } : { kind: 'empty', team: 0, seat: i },
    );
    return [{ team: 0, name: '', referee: false, seats, taken: Math.min(members.length, room.max_players) }];
  }
  const groups: { team: number; name: string; seats: number; referee: boolean }[] = teams.map((t, i) => ({
    team: i + 1,
    name: t.name,
    seats: t.seats,
    referee: false,
  }));
  if (room.observers > 0) groups.push({ team: 0, name: REFEREES, seats: room.observers, referee: true });
  return groups.map((g) => {
    const seats: Seat[] = Array.from({ length: g.seats }, (_, s) => {
      const member = members.find((m) => m.team === g.team && m.seat === s);
      if (member) return { kind: 'member', team: g.team, seat: s, member };
      const computer = g.referee ? undefined : computers.find((c) => c.team === g.team && c.seat === s);
      if (computer) return { kind: 'computer', team: g.team, seat: s, computer };
      return { kind: 'empty', team: g.team, seat: s };
    });
    return { ...g, seats, taken: seats.filter((s) => s.kind !== 'empty').length };
  });
}

/** Members other than the owner who are not ready. */
export const notReady = (room: RoomDetail) => (room.members ?? []).filter((m) => m.id !== room.owner && !m.ready);

/** The owner may start: a waiting room, nothing running, every other member ready. */
export const canStart = (room: RoomDetail, busy: boolean) => room.state === 'lobby' && !busy && notReady(room).length === 0;

/** Colours that another member holds (the user's own stays selectable). */
export const takenColours = (room: RoomDetail, self: number) =>
  new Set((room.members ?? []).filter((m) => m.id !== self && m.color).map((m) => m.color));

export const COLOURS: [string, string, string][] = [
  ['red', '红色', '#ff0303'],
  ['blue', '蓝色', '#0042ff'],
  ['teal', '青色', '#1ce6b9'],
  ['purple', '紫色', '#540081'],
  ['yellow', '黄色', '#fffc00'],
  ['orange', '橙色', '#fe8a0e'],
  ['green', '绿色', '#20c000'],
  ['pink', '粉色', '#e55bb0'],
  ['gray', '灰色', '#959697'],
  ['lightblue', '浅蓝', '#7ebff1'],
  ['darkgreen', '深绿', '#106246'],
  ['brown', '棕色', '#4e2a04'],
];

export const LEVELS: [string, string][] = [
  ['easy', '简单'],
  ['normal', '中等'],
  ['insane', '疯狂'],
];

export interface War3Info {
  path: string;
  error: string;
  no_auto_launch: boolean;
}

/** The room screen's warning that the game cannot be started, or nothing. */
export function launchWarning(info: War3Info | null): string {
  if (!info || info.no_auto_launch || info.path) return '';
  return info.error || '没找到魔兽争霸 1.27';
}
