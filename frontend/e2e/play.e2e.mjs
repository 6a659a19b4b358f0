// End to end, as two new users would: the page in Chromium through each client's web shell, both
// clients against one kyt-devserver with its demo lobby. Screenshots go to SHOTS.
//   GUI_A=<address> GUI_B=<address> SHOTS=<dir> node play.e2e.mjs
import { chromium } from 'playwright-core';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { spawn } from 'node:child_process';

const shots = process.env.SHOTS ?? 'shots';
mkdirSync(shots, { recursive: true });
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const errors = [];
async function open(address) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(address);
  return page;
}
const shot = (page, name) => page.screenshot({ path: `${shots}/${name}.png`, fullPage: true });
const stamp = Date.now().toString(36).slice(-5);

async function register(page, name, { mismatch } = {}) {
  await page.getByRole('button', { name: '注册', exact: true }).click();
  await page.getByText('创建账号').waitFor();
  await page.locator('input[name=name]').fill(name);
  await page.locator('input[name=password]').fill('password1');
  await page.locator('input[name=again]').fill(mismatch ? 'password2' : 'password1');
  await page.getByRole('button', { name: '注册并登录' }).click();
}

try {
  const a = await open(process.env.GUI_A);
  await a.getByText('欢迎回来').waitFor();
  await shot(a, '01-sign-in');

  // Different passwords: the page says so and nothing is sent.
  await register(a, `甲${stamp}`, { mismatch: true });
  await a.getByRole('alert').filter({ hasText: '两次输入的密码不一样' }).waitFor();
  await shot(a, '02-register-mismatch');
  await a.locator('input[name=again]').fill('password1');
  await a.getByRole('button', { name: '注册并登录' }).click();

  // The demo lobby.
  await a.getByRole('heading', { name: '游戏大厅' }).waitFor();
  await a.locator('.room').first().waitFor();
  await shot(a, '03-lobby');

  // Create a room.
  await a.getByRole('button', { name: '创建房间' }).click();
  await a.getByRole('button', { name: '创建并进入' }).waitFor();
  await shot(a, '04-create-room');
  await a.getByRole('button', { name: '创建并进入' }).click();
  await a.getByRole('button', { name: '离开房间' }).waitFor();
  const roomLine = await a.locator('.eyebrow').first().textContent();
  assert.match(roomLine ?? '', /^Room · /);
  await shot(a, '05-room');

  // A second user joins from the lobby.
  const b = await open(process.env.GUI_B);
  await register(b, `乙${stamp}`);
  await b.getByRole('heading', { name: '游戏大厅' }).waitFor();
  const owner = `甲${stamp}`;
  const row = b.locator('.room', { hasText: `房主 ${owner}` });
  await row.getByRole('button', { name: '加入' }).click();
  await b.getByRole('button', { name: '离开房间' }).waitFor();
  await a.getByText(`乙${stamp} 加入了房间`).waitFor();

  // Chat both ways in the room.
  await a.getByPlaceholder('说点什么…（回车发送）').fill('大家好');
  await a.getByPlaceholder('说点什么…（回车发送）').press('Enter');
  await b.locator('.messages').getByText('大家好').waitFor();
  await b.getByPlaceholder('说点什么…（回车发送）').fill('你好');
  await b.getByPlaceholder('说点什么…（回车发送）').press('Enter');
  await a.locator('.messages').getByText('你好').waitFor();

  // The second user's colour is taken for the first one.
  await b.getByRole('button', { name: /^颜色/ }).click();
  await b.getByRole('button', { name: '蓝色' }).click();
  await a.getByRole('button', { name: /^颜色/ }).click();
  await a.getByRole('button', { name: '蓝色' }).waitFor();
  assert.equal(await a.getByRole('button', { name: '蓝色' }).isDisabled(), true);
  await a.getByRole('button', { name: '红色' }).click();

  // Ready, then start: the start progress shows.
  await b.getByRole('button', { name: '准备', exact: true }).click();
  await a.getByText('所有人都准备好了，可以开始游戏').waitFor();
  await a.getByRole('button', { name: '开始游戏' }).click();
  await a.locator('.step', { hasText: '启动魔兽' }).waitFor();
  await shot(a, '06-starting');

  // Leave.
  await a.getByRole('button', { name: '离开房间' }).click();
  await a.getByRole('heading', { name: '游戏大厅' }).waitFor();
  await shot(a, '07-left');

  // The chat page with the players online, another player's statistics, the avatars.
  await a.getByRole('button', { name: /^聊天大厅/ }).click();
  await a.getByRole('heading', { name: '聊天大厅' }).first().waitFor();
  await a.locator('.user', { hasText: `乙${stamp}` }).click({ button: 'right' });
  await a.getByRole('button', { name: '查看战绩' }).click();
  await a.locator('.dialog').getByText('最近对局').waitFor();
  await shot(a, '08-chat-and-statistics');
  await a.keyboard.press('Escape');
  await a.getByTitle('换头像').click();
  await a.getByText('选择头像').waitFor();
  await a.locator('.avatar', { hasText: '使用中' }).waitFor();
  await shot(a, '09-avatars');

  // The server forgets every session (it restarts with its accounts in memory): the page signs out.
  const pidFile = process.env.DEVSERVER_PIDFILE;
  process.kill(Number(readFileSync(pidFile, 'utf8')));
  await new Promise((r) => setTimeout(r, 300));
  const [cmd, ...args] = process.env.DEVSERVER_CMD.split(' ');
  const server = spawn(cmd, args, { stdio: 'ignore', detached: true });
  writeFileSync(pidFile, String(server.pid));
  server.unref();
  await a.getByText('登录已失效，请重新登录').waitFor({ timeout: 30000 });
  await a.getByText('欢迎回来').waitFor();
  await shot(a, '10-signed-out');

  assert.deepEqual(errors, [], `the page threw: ${errors.join('\n')}`);
  console.log('e2e: ok');
} finally {
  await browser.close();
}
