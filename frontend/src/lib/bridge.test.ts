import { describe, expect, it } from 'vitest';
import { Bridge, CallError, type Transport } from './bridge';

function fake() {
  const sent: { id: number; op: string; args: unknown[] }[] = [];
  let deliver: (m: string) => void = () => {};
  const t: Transport = { send: (m) => sent.push(JSON.parse(m)), onMessage: (fn) => (deliver = fn) };
  return { t, sent, deliver: (m: unknown) => deliver(JSON.stringify(m)) };
}

describe('bridge', () => {
  it('matches replies to calls and turns failures into one error type', async () => {
    const f = fake();
    const b = new Bridge(f.t);
    const a = b.call('JoinRoom', 'R1');
    const c = b.call('Who');
    expect(f.sent.map((m) => [m.op, m.args])).toEqual([['JoinRoom', ['R1']], ['Who', []]]);
    f.deliver({ id: f.sent[1].id, ok: { logged_in: false } });
    f.deliver({ id: f.sent[0].id, err: '房间已满' });
    await expect(c).resolves.toEqual({ logged_in: false });
    const err = (await a.catch((e: unknown) => e)) as CallError;
    expect(err).toBeInstanceOf(CallError);
    expect(err.message).toBe('房间已满');
    expect(err.op).toBe('JoinRoom');
  });

  it('delivers events to subscribers until they leave, and ignores garbage', () => {
    const f = fake();
    const b = new Bridge(f.t);
    const got: unknown[] = [];
    const off = b.on('online', (d) => got.push(d));
    f.deliver({ event: 'online', data: 3 });
    off();
    f.deliver({ event: 'online', data: 4 });
    f.deliver({ id: 999, ok: 1 });
    expect(() => (b as unknown as { receive(s: string): void }).receive('{')).not.toThrow();
    expect(got).toEqual([3]);
  });
});
