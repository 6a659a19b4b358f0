// The client's page over the loopback shell: calls and events on one WebSocket.
const ws = new WebSocket(`ws://${location.host}/ws`);
const pending = new Map();
let next = 1;
function call(op, ...args) {
  return new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, op, args }));
  });
}
function showRooms(rooms) {
  const list = document.getElementById('rooms');
  list.replaceChildren(...rooms.map(r => {
    const li = document.createElement('li');
    li.textContent = `${r.id}  ${r.title || r.game_name}  ${r.members.length}/${r.max_players}`;
    return li;
  }));
}
ws.onmessage = ev => {
  const m = JSON.parse(ev.data);
  if (m.event === 'rooms') showRooms(m.data);
  if (m.id !== undefined && pending.has(m.id)) {
    const p = pending.get(m.id);
    pending.delete(m.id);
    'err' in m ? p.reject(new Error(m.err)) : p.resolve(m.ok);
  }
};
ws.onopen = async () => {
  const me = await call('Who');
  document.getElementById('who').textContent = me.logged_in ? `已登录：${me.user_name}` : '未登录';
  if (me.logged_in) showRooms(await call('Rooms'));
};
window.addEventListener('error', e => call('UIError', String(e.message)));
window.addEventListener('unhandledrejection', e => call('UIError', String(e.reason)));
