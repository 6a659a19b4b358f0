import { describe, expect, it } from 'vitest';
import { avatarURL, duration, initials, latencyClass, mapSize, nameColour, nameHash, raceName, stateName } from './format';

describe('format', () => {
  it.each([
    [0, 'good'],
    [100, 'good'],
    [150, 'fair'],
    [200, 'fair'],
    [201, 'bad'],
  ])('latency %i ms is %s', (ms, want) => expect(latencyClass(ms)).toBe(want));

  it.each([
    [0, '魔兽自带'],
    [1, '1 KB'],
    [154312, '151 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
  ])('map size %i is %s', (bytes, want) => expect(mapSize(bytes)).toBe(want));

  it('durations, names and images', () => {
    expect(duration(95.7)).toBe('1:35');
    expect(duration(5)).toBe('0:05');
    expect(stateName('in_game')).toBe('游戏中');
    expect(raceName('naga')).toBe('随机');
    expect(raceName('nightelf')).toBe('暗夜精灵');
    expect(avatarURL('http://s:8080/', '')).toBe('http://s:8080/avatars/tier1-orc.gif');
    expect(avatarURL('http://s', 'a b')).toBe('http://s/avatars/a%20b.gif');
  });

  it('avatar fallback', () => {
    expect(initials('alice')).toBe('AL');
    expect(initials('玩家一号')).toBe('玩家');
    expect(initials('')).toBe('?');
    expect(nameHash('a')).toBe(97);
    expect(nameHash('ab')).toBe(97 * 31 + 98);
    expect(nameHash('x'.repeat(40))).toBeLessThan(2 ** 32);
    expect(nameColour('a')).toBe('#f2a83b'); // 97 mod 6 = 1
  });
});
