import { describe, expect, it } from 'vitest';
import { canStart, launchWarning, layout, notReady, takenColours, type RoomDetail } from './layout';
import type { Member } from '../lobby/figures';

const member = (id: number, team: number, seat: number, ready = false, color = ''): Member => ({
  id, name: `p${id}`, team, seat, ready, race: '', color, avatar: '',
});
const room = (over: Partial<RoomDetail>): RoomDetail => ({
  id: 'R1', owner: 1, state: 'lobby', max_players: 4, members: [], teams: null, observers: 0, computers: null, ...over,
});

describe('room layout', () => {
  it('fills teams with members, then computers, and adds the referees last', () => {
    const groups = layout(room({
      teams: [{ name: '西', seats: 2 }, { name: '东', seats: 2 }],
      observers: 2,
      members: [member(1, 1, 0), member(2, 2, 1), member(3, 0, 1)],
      computers: [{ team: 2, seat: 0, level: 'easy', race: 'orc' }, { team: 1, seat: 0, level: 'insane', race: '' }, { team: 0, seat: 0, level: 'easy', race: '' }],
    }));
    expect(groups.map((g) => [g.team, g.name, g.referee, g.taken])).toEqual([[1, '西', false, 1], [2, '东', false, 2], [0, '裁判', true, 1]]);
    expect(groups[0].seats.map((s) => s.kind)).toEqual(['member', 'empty']);
    expect(groups[1].seats.map((s) => s.kind)).toEqual(['computer', 'member']);
    expect(groups[2].seats.map((s) => s.kind)).toEqual(['empty', 'member']); // never a computer on a referee seat
  });

  it('without teams: max_players seats in member order', () => {
    const [g] = layout(room({ members: [member(1, 5, 5), member(2, 5, 5)], max_players: 3 }));
    expect(g.seats.map((s) => s.kind)).toEqual(['member', 'member', 'empty']);
  });

  it('never counts the owner as not ready', () => {
    const r = room({ members: [member(1, 1, 0), member(2, 1, 1, true)] });
    expect(notReady(r)).toEqual([]);
    expect(canStart(r, false)).toBe(true);
    expect(canStart(r, true)).toBe(false);
    expect(canStart({ ...r, state: 'starting' }, false)).toBe(false);
    expect(notReady(room({ members: [member(1, 1, 0), member(2, 1, 1)] })).map((m) => m.id)).toEqual([2]);
  });

  it('disables colours held by others but not the own one', () => {
    const taken = takenColours(room({ members: [member(1, 1, 0, false, 'red'), member(2, 1, 1, false, 'blue')] }), 1);
    expect([...taken]).toEqual(['blue']);
  });

  it.each([
    [{ path: '', error: 'D:\\war3：目录里没有 Game.dll', no_auto_launch: false }, 'D:\\war3：目录里没有 Game.dll'],
    [{ path: '', error: '', no_auto_launch: false }, '没找到魔兽争霸 1.27'],
    [{ path: '', error: 'x', no_auto_launch: true }, ''],
    [{ path: 'C:\\war3\\War3.exe', error: '', no_auto_launch: false }, ''],
    [null, ''],
  ])('launch warning for %j', (info, want) => expect(launchWarning(info)).toBe(want));
});
