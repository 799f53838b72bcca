// NerloWebSocketServer: the nerlo_websocket archive linked whole, so every
// export of exports.map is present. Loading needs no start-up step of its own:
// this platform's sockets need no process-wide preparation.
