// The demo page of nerlo-host demo: one WebSocket to the bridge, the conversation,
// who is connected and the round trip of a ping. Options in the address:
// ?host=NAME&port=N (defaults: this page's host or localhost, 9000).
(function () {
  "use strict";

  const params = new URLSearchParams(location.search);
  const host = params.get("host") || location.hostname || "localhost";
  const port = params.get("port") || "9000";
  const url = "ws://" + host + ":" + port + "/";

  const el = (id) => document.getElementById(id);
  const statusEl = el("status"), messagesEl = el("messages"), peersEl = el("peers"), countEl = el("count");
  const rttEl = el("rtt"), youEl = el("you"), textEl = el("text"), sendEl = el("send"), pingEl = el("ping");

  let socket = null;
  let me = "";
  let pingId = 0;
  const pingsSent = new Map();

  function setStatus(state, text) {
    statusEl.dataset.state = state;
    statusEl.textContent = text;
    const open = state === "open";
    textEl.disabled = !open;
    sendEl.disabled = !open;
    pingEl.disabled = !open;
  }

  function addMessage(kind, m) {
    const li = document.createElement("li");
    li.className = kind + (m.from === me ? " mine" : "");
    li.dataset.from = m.from;
    for (const [cls, text] of [["time", m.time], ["from", m.from], ["text", m.text]]) {
      const span = document.createElement("span");
      span.className = cls;
      span.textContent = text;
      li.appendChild(span);
    }
    messagesEl.appendChild(li);
    messagesEl.scrollTop = messagesEl.scrollHeight;
  }

  function showPeers(m) {
    peersEl.replaceChildren(...m.peers.map((label) => {
      const li = document.createElement("li");
      li.textContent = label + (label === me ? " (you)" : "");
      if (label === me) li.className = "me";
      return li;
    }));
    const total = m.pages + m.tcp;
    countEl.dataset.total = String(total);
    countEl.dataset.pages = String(m.pages);
    countEl.dataset.tcp = String(m.tcp);
    countEl.textContent = total + " connected (" + m.pages + (m.pages === 1 ? " page, " : " pages, ") +
      m.tcp + " TCP)";
  }

  function ping() {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    const id = String(++pingId);
    pingsSent.set(id, performance.now());
    socket.send("/ping " + id);
  }

  function onPong(m) {
    const sent = pingsSent.get(m.id);
    if (sent === undefined) return;
    pingsSent.delete(m.id);
    const ms = performance.now() - sent;
    rttEl.dataset.ms = ms.toFixed(1);
    rttEl.textContent = ms.toFixed(1) + " ms";
  }

  function onMessage(event) {
    let m;
    try {
      m = JSON.parse(event.data);
    } catch (e) {
      addMessage("chat", { time: "", from: "?", text: String(event.data) });
      return;
    }
    switch (m.type) {
      case "welcome": me = m.you; youEl.textContent = me; break;
      case "history": addMessage("history", m); break;
      case "chat": addMessage("chat", m); break;
      case "peers": showPeers(m); break;
      case "pong": onPong(m); break;
    }
  }

  function connect() {
    setStatus("connecting", "connecting to " + url + " …");
    try {
      socket = new WebSocket(url);
    } catch (e) {  // an address the browser refuses (a ?port= or ?host= mistake): no retry helps
      setStatus("closed", "cannot connect to " + url + ": " + e.message);
      return;
    }
    socket.onopen = () => { setStatus("open", "connected to " + url); ping(); };
    socket.onmessage = onMessage;
    socket.onclose = () => {
      setStatus("closed", "disconnected from " + url + "; trying again shortly");
      socket = null;
      setTimeout(connect, 2000);
    };
  }

  el("compose").addEventListener("submit", (event) => {
    event.preventDefault();
    const text = textEl.value;
    if (!text || !socket || socket.readyState !== WebSocket.OPEN) return;
    socket.send(text);
    textEl.value = "";
    textEl.focus();
  });
  pingEl.addEventListener("click", ping);
  setInterval(ping, 5000);
  connect();
})();
