// A free TCP port for a server under test, drawn below the system's ephemeral
// range (32768 and up here): a port handed out there could be taken by any other
// test's outgoing connection before the server binds it.
import net from 'node:net';

const LOWEST = 20000;
const BELOW_EPHEMERAL = 32768;

function bindable(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '0.0.0.0', () => server.close(() => resolve(true)));
  });
}

export async function freePort() {
  for (;;) {
    const port = LOWEST + Math.floor(Math.random() * (BELOW_EPHEMERAL - LOWEST));
    if (await bindable(port)) return port;
  }
}
