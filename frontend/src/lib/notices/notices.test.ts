import { describe, expect, it } from 'vitest';
import { NoticeQueue } from './notices';

describe('notices', () => {
  it('keeps the last four and lets each go after its time', () => {
    const timers: [() => void, number][] = [];
    const q = new NoticeQueue(undefined, (fn, ms) => timers.push([fn, ms]));
    for (const [i, level] of (['ok', 'info', 'warn', 'error', 'info'] as const).entries()) q.push(level, `n${i}`);
    expect(q.list.map((n) => n.text)).toEqual(['n1', 'n2', 'n3', 'n4']);
    expect(timers.map(([, ms]) => ms)).toEqual([5000, 5000, 9000, 9000, 5000]);
    timers[2][0](); // the warning's time is up
    expect(q.list.map((n) => n.text)).toEqual(['n1', 'n3', 'n4']);
    timers[0][0](); // already off screen: nothing changes
    expect(q.list).toHaveLength(3);
  });
});
