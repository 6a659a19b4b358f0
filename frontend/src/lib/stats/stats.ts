// The statistics view's numbers and lines.
import { duration, raceName, RACES } from '../format';

export interface GamePlayer {
  id: number;
  name: string;
  avatar: string;
  team: number;
  race: string;
  color: string;
  result: string;
}
export interface GameSummary {
  id: number;
  map: string;
  map_title: string;
  started_at: string;
  dur_s: number;
  race: string;
  result: string;
  players: number;
  lineup: GamePlayer[] | null;
}
export interface Stats {
  user: { id: number; name: string; avatar: string };
  wins: number;
  losses: number;
  races: Record<string, { wins: number; losses: number }> | null;
  recent: GameSummary[] | null;
}

/** Wins × 100 / games rounded to a whole number, or "—" without games. */
export function winRate(s: Pick<Stats, 'wins' | 'losses'>): string {
  const games = s.wins + s.losses;
  return games ? String(Math.round((s.wins * 100) / games)) : '—';
}

/** "N 局 · 胜率 P%", or "还没有战绩". */
export function summary(s: Pick<Stats, 'wins' | 'losses'>): string {
  const games = s.wins + s.losses;
  return games ? `${games} 局 · 胜率 ${winRate(s)}%` : '还没有战绩';
}

/** The races with games, in the race list's order. */
export function racesPlayed(s: Stats): { race: string; name: string; wins: number; losses: number }[] {
  return RACES.filter(([id]) => {
    const r = s.races?.[id];
    return r && r.wins + r.losses > 0;
  }).map(([id, name]) => ({ race: id, name, ...s.races![id] }));
}

/** The line under a recent game: race, m:ss and the local start as MM-DD HH:MM. */
export function gameLine(g: GameSummary): string {
  const d = new Date(g.started_at);
  const two = (n: number) => String(n).padStart(2, '0');
  const start = `${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return [raceName(g.race), duration(g.dur_s), start].join(' · ');
}

/** The line-up by team, the team of `self` first. */
export function teams(g: GameSummary, self: number): GamePlayer[][] {
  const byTeam = new Map<number, GamePlayer[]>();
  for (const p of g.lineup ?? []) {
    if (!byTeam.has(p.team)) byTeam.set(p.team, []);
    byTeam.get(p.team)!.push(p);
  }
  const mine = (g.lineup ?? []).find((p) => p.id === self)?.team;
  return [...byTeam.entries()].sort(([a], [b]) => (a === mine ? -1 : b === mine ? 1 : a - b)).map(([, ps]) => ps);
}
