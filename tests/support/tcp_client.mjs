// A raw TCP client of the demo's bridge for the page tests: 4-digit length
// field, UTF-8 text; every message received is kept in order.
import net from 'node:net';

export class TcpClient {
  constructor(port) {
    this.socket = net.connect(port, '127.0.0.1');
    this.buffer = Buffer.alloc(0);
    this.messages = [];
    this.waiters = [];
    this.socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      while (this.buffer.length >= 4) {
        const length = Number(this.buffer.subarray(0, 4).toString('ascii'));
        if (this.buffer.length < 4 + length) break;
        this.messages.push(this.buffer.subarray(4, 4 + length).toString('utf8'));
        this.buffer = this.buffer.subarray(4 + length);
      }
      this.waiters = this.waiters.filter((w) => !w());
    });
  }
  connected() {
    return new Promise((resolve, reject) => this.socket.once('connect', resolve).once('error', reject));
  }
  send(text) {
    const data = Buffer.from(text, 'utf8');
    this.socket.write(Buffer.concat([Buffer.from(String(data.length).padStart(4, '0'), 'ascii'), data]));
  }
  // Resolves with the first message (received so far or later) that ends with text;
  // with timeoutMs, rejects once that has passed without one.
  waitFor(text, timeoutMs) {
    return new Promise((resolve, reject) => {
      let timer;
      const check = () => {
        const found = this.messages.find((m) => m.endsWith(text));
        if (found === undefined) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      if (check()) return;
      this.waiters.push(check);
      if (timeoutMs !== undefined) {
        timer = setTimeout(() => {
          this.waiters = this.waiters.filter((w) => w !== check);
          reject(new Error(`TCP client never got "${text}": ${this.messages.join(' | ')}`));
        }, timeoutMs);
      }
    });
  }
  close() {
    this.socket.end();
  }
}
