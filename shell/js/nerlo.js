// nerlo.js: the plug-ins of nerlo-shell as JavaScript objects, written only
// with the raw exports on window.nerlo, so it is also their worked example.
//
//   const server = new Nerlo.WebSocketServer({port: 8080});
//   server.on('connect', (session) => session.send('welcome'));
//   server.on('message', (session, text) => session.send('echo ' + text));
//   server.on('close', (session) => console.log(session.address, 'left'));
//
//   const tcp = new Nerlo.TcpServer({port: 9000, lengthField: 4});   // same events and sessions
//
//   const db = new Nerlo.Database();
//   db.connect({kind: 'postgresql', server: 'localhost', port: 5432, database: 'app', user: 'u', password: 'p'});
//   const rows = db.query('SELECT id, name FROM t');                 // [{id: '1', name: 'a'}, ...]
//   db.transaction(() => db.execute('INSERT INTO t (body) VALUES (?)', [longText]));
//
// Load it with <script src=".../nerlo.js"></script>; it defines window.Nerlo.
(function (global) {
  'use strict';

  function api() {
    if (!global.nerlo) throw new Error('window.nerlo is missing: open this page in nerlo-shell');
    return global.nerlo;
  }

  // Every nerlo-event goes to the server object that owns its handle.
  const servers = new Map();
  global.addEventListener('nerlo-event', (e) => {
    const server = servers.get(e.detail.handle);
    if (server) server._dispatch(e.detail);
  });

  class Emitter {
    constructor() {
      this._handlers = {};
    }
    on(name, handler) {
      (this._handlers[name] = this._handlers[name] || []).push(handler);
      return this;
    }
    off(name, handler) {
      this._handlers[name] = (this._handlers[name] || []).filter((h) => h !== handler);
      return this;
    }
    _emit(name, ...args) {
      for (const handler of this._handlers[name] || []) handler(...args);
    }
  }

  // One connected client of a server.
  class Session {
    constructor(server, detail) {
      this.server = server;
      this.key = detail.nSocketKey;
      this.address = detail.szRemoteIpAddr;
      this.port = detail.nRemotePortNo;
    }
    // One message to this client; returns the export's status (0 sent).
    send(text) {
      return this.server._calls.SendDataByKey(this.server.handle, this.key, String(text));
    }
    get connected() {
      return this.server._calls.IsConnectedByKey(this.server.handle, this.key) === 1;
    }
    // Closes the connection at once; the close event follows.
    close() {
      return this.server._calls.CloseSessionByKey(this.server.handle, this.key, 1);
    }
  }

  // What both servers share: the instance, its sessions and its events.
  class Server extends Emitter {
    constructor(calls, handle, port, attachData) {
      super();
      if (!handle) throw new Error('the server could not be created (port ' + port + ')');
      this._calls = calls;
      this.handle = handle;
      this.port = port;
      this.sessions = new Map();
      servers.set(handle, this);
      // Messages arrive with their text, so no GetData call per message is needed.
      if (attachData) api().attachEventData(handle, true);
      const code = calls.Start(handle, 0);
      if (code !== 0) {
        this.close();
        throw new Error('cannot listen on port ' + port + ' (code ' + code + ')');
      }
    }
    get sessionCount() {
      return this._calls.GetSessionCount(this.handle);
    }
    // One message to every connected client.
    broadcast(text) {
      for (const session of this.sessions.values()) session.send(text);
    }
    // Stops listening, closes every session without events and frees the instance.
    close() {
      if (!servers.has(this.handle)) return;
      this._calls.Stop(this.handle, 1, 0);
      this._calls.Destroy(this.handle);
      servers.delete(this.handle);
      this.sessions.clear();
    }
    _dispatch(d) {
      if (d.name === 'connected') {
        const session = new Session(this, d);
        this.sessions.set(session.key, session);
        this._emit('connect', session);
      } else if (d.name === 'data') {
        const session = this.sessions.get(d.nSocketKey) || new Session(this, d);
        const text = d.data !== undefined ? d.data : this._calls.GetData(this.handle, d.szDataKey);
        this._emit('message', session, text);
      } else if (d.name === 'closed') {
        const session = this.sessions.get(d.nSocketKey) || new Session(this, d);
        this.sessions.delete(d.nSocketKey);
        this._emit('close', session);
      } else if (d.name === 'error') {
        this._emit('error', { code: d.nErrorCode, text: d.szErrorText });
      }
    }
  }

  // The raw exports of one server library under short names.
  function serverCalls(prefix, start, stop) {
    const n = api();
    const calls = { Start: n[prefix + start], Stop: n[prefix + stop] };
    for (const name of [
      'Destroy',
      'SendDataByKey',
      'GetData',
      'CloseSessionByKey',
      'IsConnectedByKey',
      'GetSessionCount',
      'SendPingByKey',
    ])
      calls[name] = n[prefix + name];
    return calls;
  }

  // log: {path, file, level ('DEBUG'...'FATAL'), encode} writes the library's own log;
  // path is a folder inside the shell's log folder (nerlo-shell --log-dir), file a name.
  function logArgs(log) {
    return log ? [1, log.path, log.file, log.level || 'INFO', log.encode ? 1 : 0] : [0, null, null, null, 0];
  }

  class WebSocketServer extends Server {
    constructor({ port, name = 'nerlo-ws', sendTimeout = 5000, log = null, attachData = true } = {}) {
      const [logFlag, ...logRest] = logArgs(log);
      const handle = api().nws_InitNerloWebSockSvr(name, port, sendTimeout, logFlag, ...logRest);
      super(serverCalls('nws_', 'StartNerloWebSockSvr', 'StopNerloWebSockSvr'), handle, port, attachData);
    }
    ping(session) {
      return this._calls.SendPingByKey(this.handle, session.key);
    }
  }

  // Messages travel as a field of lengthField decimal digits and the text, UTF-8
  // or the system code page (utf8: false).
  class TcpServer extends Server {
    constructor({
      port,
      name = 'nerlo-tcp',
      lengthField = 4,
      lengthIncludesField = false,
      utf8 = true,
      sendTimeout = 5000,
      log = null,
      attachData = true,
    } = {}) {
      const [logFlag, ...logRest] = logArgs(log);
      const handle = api().nts_InitNerloTcpSvr(
        name,
        port,
        sendTimeout,
        utf8 ? 1 : 0,
        lengthField,
        lengthIncludesField ? 1 : 0,
        logFlag,
        ...logRest,
      );
      super(serverCalls('nts_', 'StartNerloTcpSvr', 'StopNerloTcpSvr'), handle, port, attachData);
    }
  }

  class DatabaseError extends Error {}

  const kinds = { mysql: 0, oracle: 1, db2: 2, tibero: 3, sqlserver: 4, postgresql: 5, mariadb: 6, access: 7 };

  class Database {
    constructor({ name = 'nerlo-db', alerts = true } = {}) {
      this.handle = api().ndb_InitNerloDBInterface(name);
      if (!this.handle) throw new Error('the database interface could not be created');
      api().ndb_SetDisplayAlert(this.handle, alerts ? 1 : 0);
    }
    static get kinds() {
      return kinds;
    }
    // kind: a name of Database.kinds or its number; throws DatabaseError when refused.
    connect({ kind, database = '', dbq = '', server = 'localhost', port = 0, user = '', password = '' }) {
      const number = typeof kind === 'string' ? kinds[kind.toLowerCase()] : kind;
      if (number === undefined) throw new DatabaseError('unknown database kind ' + kind);
      if (api().ndb_Connect(this.handle, number, database, dbq, server, port, user, password) !== 1)
        throw new DatabaseError(this.lastError || 'cannot connect');
    }
    disconnect() {
      api().ndb_Disconnect(this.handle);
    }
    get connected() {
      return api().ndb_IsConnected(this.handle) === 1;
    }
    // Runs one statement; largeTexts fill its parameter markers in order.
    // Returns the names of its result columns. A refused statement throws (and
    // the library closes the connection).
    execute(sql, largeTexts = []) {
      const n = api();
      n.ndb_RemoveAllCLOBData(this.handle);
      for (const text of largeTexts) n.ndb_AddCLOBData(this.handle, String(text));
      if (n.ndb_ExecuteSQL(this.handle, sql) !== 1) throw new DatabaseError(this.lastError || 'statement refused');
      const columns = [];
      const count = n.ndb_GetResultFieldCount(this.handle);
      for (let i = 0; i < count; i++) columns.push(n.ndb_GetResultFieldName(this.handle, i));
      return columns;
    }
    // Runs a statement and returns its result rows as arrays of texts (NULL
    // reads as ''); a statement without result columns has no rows to fetch.
    queryArrays(sql, largeTexts = []) {
      const n = api();
      const columns = this.execute(sql, largeTexts);
      const rows = [];
      while (columns.length && n.ndb_GetResultRecordFetch(this.handle) === 1) {
        const row = new Array(columns.length);
        for (let i = 0; i < columns.length; i++) row[i] = n.ndb_GetFieldValue(this.handle, i);
        rows.push(row);
      }
      // The fetch gives 0 also for a result cut short (a server gone mid-fetch): then the last error says why.
      if (columns.length && this.lastError) throw new DatabaseError(this.lastError);
      return { columns, rows };
    }
    // Runs a query and returns its rows as objects keyed by column name.
    query(sql, largeTexts = []) {
      const { columns, rows } = this.queryArrays(sql, largeTexts);
      return rows.map((row) => Object.fromEntries(columns.map((c, i) => [c, row[i]])));
    }
    get autoCommit() {
      return api().ndb_GetAutoCommit(this.handle) === 1;
    }
    set autoCommit(on) {
      if (api().ndb_SetAutoCommit(this.handle, on ? 1 : 0) !== 1)
        throw new DatabaseError(this.lastError || 'cannot change autocommit');
    }
    commit() {
      if (api().ndb_Commit(this.handle) !== 1) throw new DatabaseError(this.lastError || 'commit failed');
    }
    rollback() {
      if (api().ndb_Rollback(this.handle) !== 1) throw new DatabaseError(this.lastError || 'rollback failed');
    }
    // Runs work(db) in one transaction: committed when it returns, rolled back when it throws.
    transaction(work) {
      this.autoCommit = false;
      try {
        const result = work(this);
        this.commit();
        return result;
      } catch (error) {
        if (this.connected) this.rollback();
        throw error;
      } finally {
        if (this.connected) this.autoCommit = true;
      }
    }
    get lastError() {
      return api().ndb_GetLastErrorMessage(this.handle);
    }
    close() {
      api().ndb_Destroy(this.handle);
      this.handle = 0;
    }
  }

  global.Nerlo = { WebSocketServer, TcpServer, Database, DatabaseError };
})(window);
