// The demo page of nerlo-host demo: one WebSocket to the bridge, the conversation,
// who is connected and the round trip of a ping. Options in the address:
// ?host=NAME&port=N (defaults: this page's host or localhost, 9000).
(function () {
  'use strict';

  const params = new URLSearchParams(location.search);
  const host = params.get('host') || location.hostname || 'localhost';
  const port = params.get('port') || '9000';
  const url = 'ws://' + host + ':' + port + '/';
  const textLimit = 4000; // characters of one message typed or pasted here

  const el = (id) => document.getElementById(id);
  const statusEl = el('status'),
    messagesEl = el('messages'),
    peersEl = el('peers'),
    countEl = el('count');
  const rttEl = el('rtt'),
    youEl = el('you'),
    textEl = el('text'),
    sendEl = el('send'),
    pingEl = el('ping');
  const cutNoteEl = el('cut-note'),
    tcpHelpEl = el('tcp-help');

  let socket = null;
  let me = '';
  let pingId = 0;
  const pingsSent = new Map();

  function setStatus(state, text) {
    statusEl.dataset.state = state;
    statusEl.textContent = text;
    const open = state === 'open';
    textEl.disabled = !open;
    sendEl.disabled = !open;
    pingEl.disabled = !open;
  }

  function span(cls, text) {
    const s = document.createElement('span');
    s.className = cls;
    s.textContent = text;
    return s;
  }

  function appendLine(li) {
    messagesEl.appendChild(li);
    messagesEl.scrollTop = messagesEl.scrollHeight;
  }

  // Messages by the minute they were sent, and how many of each are shown: the replay
  // after a reconnect skips those the page showed before it.
  const messageKey = (m) => [m.date, m.time.slice(0, 5), m.from, m.text].join('\n');
  const shown = new Map();
  let shownBeforeReplay = new Map();

  function addMessage(kind, m) {
    const key = messageKey(m);
    const before = shownBeforeReplay.get(key) || 0;
    if (kind === 'history' && before > 0) {
      shownBeforeReplay.set(key, before - 1);
      return;
    }
    shown.set(key, (shown.get(key) || 0) + 1);
    const li = document.createElement('li');
    li.className = kind + (m.from === me ? ' mine' : '');
    li.dataset.from = m.from;
    // Replayed lines may be from another day: they show their date.
    const time = kind === 'history' && m.date ? m.date + ' ' + m.time : m.time;
    li.append(span('time', time), span('from', m.from), span('text', m.text));
    if (m.cut) li.append(span('cut', '(cut: the stored message is longer)'));
    appendLine(li);
  }

  // A line of the room's own: someone joined, left or took a name; or a notice to this page.
  function addEvent(kind, time, text) {
    const li = document.createElement('li');
    li.className = kind;
    if (time) li.append(span('time', time));
    li.append(span('text', text));
    appendLine(li);
  }

  function showCount(pages, tcp) {
    const total = pages + tcp;
    countEl.dataset.total = String(total);
    countEl.dataset.pages = String(pages);
    countEl.dataset.tcp = String(tcp);
    countEl.textContent = total + ' connected (' + pages + (pages === 1 ? ' page, ' : ' pages, ') + tcp + ' TCP)';
  }

  function showPeers(m) {
    peersEl.replaceChildren(
      ...m.peers.map((label) => {
        const li = document.createElement('li');
        li.textContent = label + (label === me ? ' (you)' : '');
        if (label === me) li.className = 'me';
        return li;
      }),
    );
    showCount(m.pages, m.tcp);
  }

  function setMe(name) {
    me = name;
    youEl.textContent = name || '…';
  }

  // The bridge tells the TCP port and the length field's digits.
  function showTcpHelp(tcpPort, width) {
    const example = 'hello';
    const code = document.createElement('code');
    code.textContent = String(example.length).padStart(width, '0') + example;
    tcpHelpEl.replaceChildren(
      `TCP clients join on port ${tcpPort}: each message is a ${width}-digit length, then the text (for example `,
      code,
      ').',
    );
  }

  // What the page shows only while connected: who is there and the round trip.
  function forgetConnection() {
    peersEl.replaceChildren();
    showCount(0, 0);
    countEl.textContent = 'not connected';
    rttEl.dataset.ms = '';
    rttEl.textContent = '–';
    pingsSent.clear();
    setMe('');
  }

  function ping() {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    const id = String(++pingId);
    pingsSent.set(id, performance.now());
    socket.send('/ping ' + id);
  }

  function onPong(m) {
    const sent = pingsSent.get(m.id);
    if (sent === undefined) return;
    pingsSent.delete(m.id);
    const ms = performance.now() - sent;
    rttEl.dataset.ms = ms.toFixed(1);
    rttEl.textContent = ms.toFixed(1) + ' ms';
  }

  function onRenamed(m) {
    if (m.from === me) setMe(m.to);
    addEvent('event', m.time, m.from + ' is now ' + m.to);
  }

  function onMessage(event) {
    let m;
    try {
      m = JSON.parse(event.data);
    } catch {
      addMessage('chat', { date: '', time: '', from: '?', text: String(event.data) });
      return;
    }
    switch (m.type) {
      case 'welcome':
        setMe(m.you);
        showTcpHelp(m.tcpPort, m.width);
        shownBeforeReplay = new Map(shown);
        break;
      case 'history':
        addMessage('history', m);
        break;
      case 'chat':
        addMessage('chat', m);
        break;
      case 'join':
        addEvent('event', m.time, m.who + ' joined');
        break;
      case 'leave':
        addEvent('event', m.time, m.who + ' left');
        break;
      case 'renamed':
        onRenamed(m);
        break;
      case 'notice':
        addEvent('notice', '', m.text);
        break;
      case 'peers':
        showPeers(m);
        break;
      case 'pong':
        onPong(m);
        break;
    }
  }

  function connect() {
    setStatus('connecting', 'connecting to ' + url + ' …');
    try {
      socket = new WebSocket(url);
    } catch (e) {
      // an address the browser refuses (a ?port= or ?host= mistake): no retry helps
      setStatus('closed', 'cannot connect to ' + url + ': ' + e.message);
      return;
    }
    socket.onopen = () => {
      setStatus('open', 'connected to ' + url);
      ping();
    };
    socket.onmessage = onMessage;
    socket.onclose = (event) => {
      setStatus('closed', 'disconnected from ' + url + '; trying again shortly');
      // 1009: the bridge's message limit (NERLO_WS_MAX_MESSAGE_BYTES) is below what was sent.
      if (event.code === 1009) addEvent('notice', '', 'the bridge refused a message as too long (close 1009)');
      if (me) addEvent('event', '', 'disconnected from the bridge'); // once, not for each retry
      socket = null;
      forgetConnection();
      setTimeout(connect, 2000);
    };
  }

  // Text over the limit is cut where it was typed or pasted, and the page says so.
  textEl.addEventListener('input', () => {
    let text = textEl.value;
    if (text.length > textLimit) {
      let end = textLimit;
      const last = text.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) --end; // keep a surrogate pair whole
      text = text.slice(0, end);
      textEl.value = text;
      cutNoteEl.textContent = 'Your text was cut to ' + textLimit + ' characters, the most one message holds.';
      cutNoteEl.hidden = false;
    } else if (text.length < textLimit) {
      cutNoteEl.hidden = true;
    }
  });

  el('compose').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = textEl.value;
    if (!text || !socket || socket.readyState !== WebSocket.OPEN) return;
    socket.send(text);
    textEl.value = '';
    cutNoteEl.hidden = true;
    textEl.focus();
  });
  pingEl.addEventListener('click', ping);
  setInterval(ping, 5000);
  connect();
})();
