import { describe, expect, it } from 'vitest';
import { figures, filterRooms, isFull, joinButton, type Room } from './figures';

const room = (id: string, state: string, members: number, max = 2): Room => ({
  id, title: '', game_name: '', map: '', map_title: '', max_players: max, owner: 1, state,
  members: Array.from({ length: members }, (_, i) => ({ id: i + 1, name: '', team: 1, seat: i, ready: false, race: '', color: '', avatar: '' })),
});

describe('lobby figures', () => {
  const rooms = [room('R1', 'lobby', 2), room('R2', 'lobby', 1), room('R3', 'starting', 2), room('R4', 'in_game', 2), { ...room('R5', 'lobby', 0), members: null }];

  it('counts starting rooms as running and members of every room', () => {
    expect(figures(rooms)).toEqual({ waiting: 3, playing: 2, inRooms: 7 });
    expect(filterRooms(rooms, 'playing').map((r) => r.id)).toEqual(['R3', 'R4']);
    expect(filterRooms(rooms, 'waiting').map((r) => r.id)).toEqual(['R1', 'R2', 'R5']);
  });

  it('marks only waiting rooms full', () => {
    expect(isFull(rooms[0])).toBe(true);
    expect(isFull(rooms[2])).toBe(false);
  });

  it.each([
    ['R1', '', true, '已满', false],
    ['R2', '', true, '加入', true],
    ['R2', '', false, '加入', false],
    ['R2', 'R1', true, '加入', false],
    ['R1', 'R1', true, '回到房间', true],
    ['R3', '', true, '游戏中', false],
  ])('room %s for a user in "%s" (online %s): %s', (id, mine, online, text, enabled) => {
    expect(joinButton(rooms.find((r) => r.id === id)!, mine as string, online as boolean)).toEqual({ text, enabled });
  });
});
