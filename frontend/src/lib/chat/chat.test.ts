import { describe, expect, it } from 'vitest';
import { ChatLog, KEEP, badge, type ChatMessage } from './chat';

const msg = (id: number, from = 1): ChatMessage => ({ id, channel: 'lobby', from, name: 'a', avatar: '', text: `m${id}`, at: '' });
const ids = (log: ChatLog, ch = 'lobby') => log.messages(ch).map((m) => m.id);

describe('chat log', () => {
  it('keeps the last 200 in id order without duplicates', () => {
    const log = new ChatLog();
    log.add('lobby', Array.from({ length: 250 }, (_, i) => msg(i + 1)));
    expect(ids(log)).toHaveLength(KEEP);
    expect(ids(log)[0]).toBe(51);
    log.add('lobby', [msg(250), msg(251)]);
    expect(ids(log).slice(-2)).toEqual([250, 251]);
    expect(log.lastID('lobby')).toBe(251);
  });

  it('sorts late arrivals and reloads from the last id', () => {
    const log = new ChatLog();
    log.add('room:R1', [msg(5), msg(3)]);
    log.add('room:R1', [msg(4), msg(5)]);
    expect(ids(log, 'room:R1')).toEqual([3, 4, 5]);
    expect(log.lastID('lobby')).toBe(0);
    log.hold('lobby');
    expect(log.channelNames()).toEqual(['room:R1', 'lobby']);
    log.forget('room:R1');
    expect(log.channelNames()).toEqual(['lobby']);
  });

  it('counts unread messages of others', () => {
    const log = new ChatLog();
    log.add('lobby', [msg(1, 7), msg(2, 8), msg(3, 8)]);
    expect(log.unread('lobby', 1, 7)).toBe(2);
    expect(log.unread('lobby', 0, 8)).toBe(1);
    expect([badge(0), badge(7), badge(99), badge(100)]).toEqual(['', '7', '99', '99+']);
  });
});
