// The page's one connection to the client: the desktop window's handler when there is one,
// otherwise the loopback web shell.
import { Bridge, desktopTransport, webSocketTransport } from './bridge';

export const client = new Bridge(desktopTransport() ?? webSocketTransport());
