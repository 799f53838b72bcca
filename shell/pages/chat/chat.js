// The chat bridge of nerlo-host demo, run by the page itself: it starts a
// WebSocket and a TCP server through window.nerlo and relays every text to
// everyone. Browser clients speak the demo page's JSON messages, TCP clients
// get "from: text" (cut into pieces that fit the length field).
'use strict';
const params = new URLSearchParams(location.search);
const wsPort = Number(params.get('ws') || 9000);
const tcpPort = Number(params.get('tcp') || 9100);
const width = Number(params.get('width') || 4);
const tcpLimit = Math.min(10 ** width - 1, 2 ** 31 - 1);  // the most bytes one TCP message can announce

const $ = (id) => document.getElementById(id);
const peers = new Map();  // label -> session, in connection order
const label = (kind, session) => kind + ' ' + session.address + ':' + session.port;
const clock = () => new Date().toTimeString().slice(0, 8);
const utf8 = new TextEncoder();

function show(time, from, text, notice) {
    const li = document.createElement('li');
    if (notice) li.className = 'notice';
    for (const [cls, value] of [['time', time], ['from', from], ['text', text]]) {
        if (value === null) continue;
        const span = document.createElement('span');
        span.className = cls;
        span.textContent = value;
        li.append(span);
    }
    $('lines').append(li);
    $('lines').scrollTop = $('lines').scrollHeight;
    console.log((from ? from + ': ' : '') + text);
}

function showPeers() {
    $('peers').replaceChildren(...[...peers.keys()].map((name) => {
        const li = document.createElement('li');
        li.className = name.split(' ')[0];
        li.textContent = name.slice(name.indexOf(' ') + 1);
        return li;
    }));
    $('count').textContent = String(peers.size);
    const pages = [...peers.values()].filter((p) => p.kind === 'ws');
    const json = JSON.stringify({type: 'peers', peers: [...peers.keys()], pages: pages.length,
                                 tcp: peers.size - pages.length});
    for (const page of pages) page.session.send(json);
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
    const time = clock();
    show(time, from, text, false);
    const json = JSON.stringify({type: 'chat', time, from, text});
    for (const {kind, session} of peers.values()) {
        if (kind === 'ws') session.send(json);
        else for (const message of tcpMessages(from, text)) session.send(message);
    }
}

function join(kind) {
    return (session) => {
        const name = label(kind, session);
        peers.set(name, {kind, session});
        if (kind === 'ws') session.send(JSON.stringify({type: 'welcome', you: name}));
        show(clock(), null, name + ' joined', true);
        showPeers();
    };
}

function leave(kind) {
    return (session) => {
        const name = label(kind, session);
        peers.delete(name);
        show(clock(), null, name + ' left', true);
        showPeers();
    };
}

try {
    const ws = new Nerlo.WebSocketServer({port: wsPort, name: 'chat-ws'});
    const tcp = new Nerlo.TcpServer({port: tcpPort, name: 'chat-tcp', lengthField: width});
    ws.on('connect', join('ws')).on('close', leave('ws')).on('message', (session, text) => {
        if (text.startsWith('/ping ')) {
            session.send(JSON.stringify({type: 'pong', id: text.slice(6)}));
            return;
        }
        relay(label('ws', session), text);
    });
    tcp.on('connect', join('tcp')).on('close', leave('tcp')).on('message', (session, text) => {
        relay(label('tcp', session), text);
    });
    tcp.on('error', (e) => show(clock(), null, 'TCP error ' + e.code + ': ' + e.text, true));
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
