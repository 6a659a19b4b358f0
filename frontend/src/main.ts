import { mount } from 'svelte';
import App from './App.svelte';
import { client } from './lib/client';
import './app.css';

// Uncaught errors and rejections are the client's to log.
window.addEventListener('error', (e) => {
  void client.call('UIError', `${e.message} @ ${e.filename}:${e.lineno}`).catch(() => {});
});
window.addEventListener('unhandledrejection', (e) => {
  const r = e.reason as { stack?: string } | undefined;
  void client.call('UIError', `unhandled: ${r?.stack ?? String(e.reason)}`).catch(() => {});
});

mount(App, { target: document.getElementById('app')! });
