import { describe, expect, it } from 'vitest';
import { gameLine, racesPlayed, summary, teams, winRate, type GameSummary, type Stats } from './stats';

describe('statistics', () => {
  it('rates and summaries', () => {
    expect(winRate({ wins: 2, losses: 1 })).toBe('67');
    expect(winRate({ wins: 0, losses: 0 })).toBe('—');
    expect(summary({ wins: 1, losses: 3 })).toBe('4 局 · 胜率 25%');
    expect(summary({ wins: 0, losses: 0 })).toBe('还没有战绩');
  });

  it('lists played races in the race order', () => {
    const s: Stats = { user: { id: 1, name: 'a', avatar: '' }, wins: 3, losses: 1, recent: null,
      races: { undead: { wins: 1, losses: 0 }, human: { wins: 2, losses: 1 }, orc: { wins: 0, losses: 0 } } };
    expect(racesPlayed(s).map((r) => r.name)).toEqual(['人族', '不死族']);
  });

  it('game lines and line-ups', () => {
    const g: GameSummary = {
      id: 1, map: 'echo_isles', map_title: '回音群岛', started_at: new Date(2026, 11, 5, 9, 7).toISOString(), dur_s: 754,
      race: 'orc', result: 'win', players: 3,
      lineup: [
        { id: 5, name: 'x', avatar: '', team: 1, race: 'human', color: 'red', result: 'loss' },
        { id: 7, name: 'me', avatar: '', team: 2, race: 'orc', color: 'blue', result: 'win' },
        { id: 8, name: 'y', avatar: '', team: 2, race: 'orc', color: 'teal', result: 'win' },
      ],
    };
    expect(gameLine(g)).toBe('兽族 · 12:34 · 12-05 09:07');
    expect(teams(g, 7).map((t) => t.map((p) => p.id))).toEqual([[7, 8], [5]]);
  });
});
