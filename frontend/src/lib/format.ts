// Texts and colours shared by the screens: latency classes, sizes, durations, names of values,
// and the avatar fallback.

export type LatencyClass = 'good' | 'fair' | 'bad';

/** Up to 100 ms good, up to 200 ms fair, above bad. */
export function latencyClass(ms: number): LatencyClass {
  if (ms <= 100) return 'good';
  if (ms <= 200) return 'fair';
  return 'bad';
}

/** A map's size: "魔兽自带" for 0, KiB rounded up below 1 MiB, else MiB with one decimal. */
export function mapSize(bytes: number): string {
  if (bytes <= 0) return '魔兽自带';
  if (bytes < 1024 * 1024) return `${Math.ceil(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** Minutes and two-digit seconds: 95 → "1:35". */
export function duration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const ROOM_STATES: Record<string, string> = { lobby: '等人中', starting: '开始中', in_game: '游戏中', closed: '已结束' };
export const stateName = (state: string) => ROOM_STATES[state] ?? state;

export const RACES: [string, string][] = [
  ['random', '随机'],
  ['human', '人族'],
  ['orc', '兽族'],
  ['nightelf', '暗夜精灵'],
  ['undead', '不死族'],
];
/** Any race value that is not on the list shows as random. */
export const raceName = (race: string) => RACES.find(([id]) => id === race)?.[1] ?? '随机';

const AVATAR_COLOURS = ['#8b6cff', '#f2a83b', '#34d3c3', '#f06bb0', '#5aa5ff', '#f2785a'];

/** hash = hash × 31 + code over the name's characters, 32-bit unsigned. */
export function nameHash(name: string): number {
  let h = 0;
  for (const ch of name) h = (Math.imul(h, 31) + ch.codePointAt(0)!) >>> 0;
  return h;
}

export const nameColour = (name: string) => AVATAR_COLOURS[nameHash(name) % AVATAR_COLOURS.length];

/** The first two characters of the name, upper-cased when the first is ASCII; "?" for none. */
export function initials(name: string): string {
  const chars = [...name].slice(0, 2).join('');
  if (!chars) return '?';
  return chars.charCodeAt(0) < 128 ? chars.toUpperCase() : chars;
}

/** The server's image of an avatar ("tier1-orc" for none) and of a map. */
export function avatarURL(server: string, avatar: string): string {
  return `${server.replace(/\/+$/, '')}/avatars/${encodeURIComponent(avatar || 'tier1-orc')}.gif`;
}
export function mapURL(server: string, map: string): string {
  return `${server.replace(/\/+$/, '')}/maps/${encodeURIComponent(map)}.png`;
}
