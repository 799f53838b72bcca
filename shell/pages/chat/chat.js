// The chat bridge of nerlo-host demo, run by the page itself: it starts a
// WebSocket and a TCP server through window.nerlo and relays every text to
// everyone. Browser clients speak the demo page's JSON messages (welcome, peers,
// chat, join, leave, renamed, notice, pong; "/ping ID" and "/nick NAME" from
// them), TCP clients get "from: text" (cut into pieces that fit the length field).
//
// nerlo-host demo has the same room in C++ (host/chat/chat_room.cpp), and the two
// stay apart on purpose: this one is the example of a page that serves through
// the plug-ins with nothing but nerlo.js, and nerlo-host has no script engine to
// run it. Both speak the messages above to host/demo/index.html, which the tests
// run against each (tests/e2e, tests/shell); only the host's keeps a history (--db).
'use strict';
const params = new URLSearchParams(location.search);
const wsPort = Number(params.get('ws') || 9000);
const tcpPort = Number(params.get('tcp') || 9100);
const width = Number(params.get('width') || 4);
const tcpLimit = Math.min(10 ** width - 1, 2 ** 31 - 1); // the most bytes one TCP message can announce

const $ = (id) => document.getElementById(id);
const longestNickname = 24; // characters
const peers = new Map(); // session key and kind -> {kind, session, name}, in connection order
const label = (kind, session) => kind + ' ' + session.address + ':' + session.port;
const idOf = (kind, session) => kind + ' ' + session.key;
const utf8 = new TextEncoder();

function stamp() {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return {
    date: now.getFullYear() + '-' + pad(now.getMonth() + 1) + '-' + pad(now.getDate()),
    time: now.toTimeString().slice(0, 8),
  };
}

// The page's DOM changes once per animation frame, however many messages came
// in it: a row appended (and the list scrolled) per message would cost more than
// everything else the page does for it.
const newLines = [];
let peersChanged = false;
let frameAsked = false;

function render() {
  frameAsked = false;
  if (newLines.length) {
    const lines = document.createDocumentFragment();
    for (const li of newLines) lines.append(li);
    newLines.length = 0;
    $('lines').append(lines);
    $('lines').scrollTop = $('lines').scrollHeight;
  }
  if (peersChanged) {
    peersChanged = false;
    $('peers').replaceChildren(
      ...[...peers.values()].map((peer) => {
        const li = document.createElement('li');
        li.className = peer.kind;
        li.textContent = peer.name.startsWith(peer.kind + ' ') ? peer.name.slice(peer.kind.length + 1) : peer.name;
        return li;
      }),
    );
    $('count').textContent = String(peers.size);
  }
}

function renderSoon() {
  if (frameAsked) return;
  frameAsked = true;
  requestAnimationFrame(render);
}

function show(time, from, text, notice) {
  const li = document.createElement('li');
  if (notice) li.className = 'notice';
  for (const [cls, value] of [
    ['time', time],
    ['from', from],
    ['text', text],
  ]) {
    if (value === null) continue;
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = value;
    li.append(span);
  }
  newLines.push(li);
  renderSoon();
  console.log((from ? from + ': ' : '') + text);
}

const pages = () => [...peers.values()].filter((p) => p.kind === 'ws');
function toPages(message) {
  const json = JSON.stringify(message);
  for (const page of pages()) page.session.send(json);
}

function showPeers() {
  peersChanged = true;
  renderSoon();
  const wsCount = pages().length;
  toPages({ type: 'peers', peers: [...peers.values()].map((p) => p.name), pages: wsCount, tcp: peers.size - wsCount });
}

// A TCP message is "from: text" when it fits, else pieces of it cut between
// characters, each with the label when that leaves room for a character (as
// nerlo-host demo sends them).
function tcpMessages(from, text) {
  const line = from + ': ' + text;
  if (utf8.encode(line).length <= tcpLimit) return [line];
  const head = from + ': ';
  const headBytes = utf8.encode(head).length;
  const labelled = headBytes + 4 <= tcpLimit;
  const pieces = [];
  let piece = labelled ? head : '';
  let bytes = labelled ? headBytes : 0;
  const start = bytes;
  for (const ch of labelled ? text : line) {
    const size = utf8.encode(ch).length;
    if (bytes + size > tcpLimit && bytes > start) {
      pieces.push(piece);
      piece = labelled ? head : '';
      bytes = start;
    }
    piece += ch;
    bytes += size;
  }
  pieces.push(piece);
  return pieces;
}

function relay(from, text) {
  const { date, time } = stamp();
  show(time, from, text, false);
  const json = JSON.stringify({ type: 'chat', date, time, from, text, cut: false });
  for (const { kind, session } of peers.values()) {
    if (kind === 'ws') session.send(json);
    else for (const message of tcpMessages(from, text)) session.send(message);
  }
}

function join(kind) {
  return (session) => {
    const name = label(kind, session);
    // The others hear of the newcomer before it is listed among them.
    toPages({ type: 'join', time: stamp().time, who: name });
    peers.set(idOf(kind, session), { kind, session, name });
    if (kind === 'ws') session.send(JSON.stringify({ type: 'welcome', you: name, tcpPort, width }));
    show(stamp().time, null, name + ' joined', true);
    showPeers();
  };
}

function leave(kind) {
  return (session) => {
    const peer = peers.get(idOf(kind, session));
    if (!peer) return;
    peers.delete(idOf(kind, session));
    toPages({ type: 'leave', time: stamp().time, who: peer.name });
    show(stamp().time, null, peer.name + ' left', true);
    showPeers();
  };
}

// Why a page may not take this name, or '' when it may.
function nicknameProblem(name, self) {
  if (/\p{Cc}/u.test(name)) return 'a name cannot hold control characters';
  const characters = [...name].length;
  if (characters === 0) return 'usage: /nick NAME';
  if (characters > longestNickname) return 'a name has at most ' + longestNickname + ' characters';
  if (/^(ws|tcp) /i.test(name)) return 'a name cannot start like an address (ws ..., tcp ...)';
  const lower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
  for (const peer of peers.values())
    if (peer !== self && lower(peer.name) === lower(name)) return 'the name ' + name + ' is taken';
  return '';
}

function rename(peer, wanted) {
  const problem = nicknameProblem(wanted, peer);
  if (problem) {
    peer.session.send(JSON.stringify({ type: 'notice', text: problem }));
    return;
  }
  const old = peer.name;
  peer.name = wanted;
  toPages({ type: 'renamed', time: stamp().time, from: old, to: wanted });
  show(stamp().time, null, old + ' is now ' + wanted, true);
  showPeers();
}

const nameOf = (kind, session) => (peers.get(idOf(kind, session)) || { name: label(kind, session) }).name;

try {
  const ws = new Nerlo.WebSocketServer({ port: wsPort, name: 'chat-ws' });
  const tcp = new Nerlo.TcpServer({ port: tcpPort, name: 'chat-tcp', lengthField: width });
  ws.on('connect', join('ws'))
    .on('close', leave('ws'))
    .on('message', (session, text) => {
      if (text.startsWith('/ping ')) {
        session.send(JSON.stringify({ type: 'pong', id: text.slice(6) }));
        return;
      }
      const peer = peers.get(idOf('ws', session));
      if (peer && (text === '/nick' || text.startsWith('/nick '))) {
        rename(peer, text.slice(5).replace(/^ +| +$/g, ''));
        return;
      }
      relay(nameOf('ws', session), text);
    });
  tcp
    .on('connect', join('tcp'))
    .on('close', leave('tcp'))
    .on('message', (session, text) => {
      relay(nameOf('tcp', session), text);
    });
  tcp.on('error', (e) => show(stamp().time, null, 'TCP error ' + e.code + ': ' + e.text, true));
  $('status').textContent = 'WebSocket port ' + wsPort + ' · TCP port ' + tcpPort + ' (' + width + '-digit length)';
  console.log('chat ready: ws ' + wsPort + ', tcp ' + tcpPort);
} catch (error) {
  $('status').textContent = 'cannot start: ' + error.message;
  console.error('chat cannot start: ' + error.message);
}

$('say').addEventListener('submit', (e) => {
  e.preventDefault();
  const text = $('text').value;
  if (text) relay('shell', text);
  $('text').value = '';
});
