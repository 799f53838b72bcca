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
//   const db = new Nerlo.Database();                                 // its operations return promises
//   await db.connect({kind: 'postgresql', server: 'localhost', port: 5432, database: 'app', user: 'u',
//                     password: nerlo.args.password});
//   const rows = await db.query('SELECT id, name FROM t');           // [{id: '1', name: 'a'}, ...]
//   await db.transaction(() => db.execute('INSERT INTO t (body) VALUES (?)', [longText]));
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
      return api().nws_SendPingByKey(this.handle, session.key);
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

  // Statements that give rows: a query, or a change that returns what it changed.
  const givesRows = (sql) =>
    /^[\s(]*(select|with|values|table|show|explain|describe|desc|pragma)\b/i.test(sql) ||
    /\breturning\b/i.test(sql) ||
    /\boutput\s+(inserted|deleted)\./i.test(sql);
  const preparedGivesNoRows =
    'a statement with ? parameters runs prepared, and the library gives no result rows for it (it would come ' +
    'back empty): put the values of a SELECT or RETURNING into its SQL, or run the change with execute() and ' +
    'read the rows with a statement of their own';

  // Every operation returns a promise and runs on the database instance's own
  // thread in the shell, in the order they were called, while the page and
  // its servers go on. Errors reject with DatabaseError.
  class Database {
    constructor({ name = 'nerlo-db', alerts = true } = {}) {
      this.handle = api().ndb_InitNerloDBInterface(name);
      if (!this.handle) throw new Error('the database interface could not be created');
      api().ndb_SetDisplayAlert(this.handle, alerts ? 1 : 0);
    }
    static get kinds() {
      return kinds;
    }
    _call(name, ...args) {
      return api().invoke(name, this.handle, ...args);
    }
    // kind: a name of Database.kinds or its number.
    async connect({ kind, database = '', dbq = '', server = 'localhost', port = 0, user = '', password = '' }) {
      const number = typeof kind === 'string' ? kinds[kind.toLowerCase()] : kind;
      if (number === undefined) throw new DatabaseError('unknown database kind ' + kind);
      // A connect that finds no driver (or, for Access, no file) alerts but
      // leaves the last error as it was. An empty statement sets a text of its
      // own and does nothing else, so such a failure is told from an earlier one.
      const [, before] = await Promise.all([this._call('ndb_ExecuteSQL', ''), this.lastError()]);
      if ((await this._call('ndb_Connect', number, database, dbq, server, port, user, password)) === 1) return;
      const text = await this.lastError();
      if (text && text !== before) throw new DatabaseError(text);
      throw new DatabaseError(
        text === before
          ? 'cannot connect: no ODBC driver for ' +
              kind +
              ' is installed (or, for Access, the database file is missing)'
          : 'cannot connect',
      );
    }
    disconnect() {
      return this._call('ndb_Disconnect');
    }
    async connected() {
      return (await this._call('ndb_IsConnected')) === 1;
    }
    // Runs one statement; largeTexts fill its ? markers in order. Resolves to
    // the names of its result columns. A refused statement rejects (and the
    // library closes the connection).
    async execute(sql, largeTexts = []) {
      if (largeTexts.length && givesRows(sql)) throw new DatabaseError(preparedGivesNoRows);
      return this._execute(sql, largeTexts);
    }
    async _execute(sql, largeTexts) {
      // Handed over at once: the instance's thread runs them in this order.
      const steps = [this._call('ndb_RemoveAllCLOBData')];
      for (const text of largeTexts) steps.push(this._call('ndb_AddCLOBData', String(text)));
      steps.push(this._call('ndb_ExecuteSQL', sql));
      if ((await Promise.all(steps)).pop() !== 1)
        throw new DatabaseError((await this.lastError()) || 'statement refused');
      const count = await this._call('ndb_GetResultFieldCount');
      const names = [];
      for (let i = 0; i < count; i++) names.push(this._call('ndb_GetResultFieldName', i));
      return Promise.all(names);
    }
    // Runs a query and resolves to its rows as arrays of texts (NULL reads as
    // ''). It takes no ? parameters: see preparedGivesNoRows.
    async queryArrays(sql, largeTexts = []) {
      if (largeTexts.length) throw new DatabaseError(preparedGivesNoRows);
      const columns = await this._execute(sql, []);
      if (!columns.length) return { columns, rows: [] };
      const rows = await api().fetchRows(this.handle);
      // The fetch ends also at a result cut short (a server gone mid-fetch): then the last error says why.
      const error = await this.lastError();
      if (error) throw new DatabaseError(error);
      return { columns, rows };
    }
    // Runs a query and resolves to its rows as objects keyed by column name.
    async query(sql, largeTexts = []) {
      const { columns, rows } = await this.queryArrays(sql, largeTexts);
      return rows.map((row) => Object.fromEntries(columns.map((c, i) => [c, row[i]])));
    }
    async autoCommit() {
      return (await this._call('ndb_GetAutoCommit')) === 1;
    }
    async setAutoCommit(on) {
      if ((await this._call('ndb_SetAutoCommit', on ? 1 : 0)) !== 1)
        throw new DatabaseError((await this.lastError()) || 'cannot change autocommit');
    }
    async commit() {
      if ((await this._call('ndb_Commit')) !== 1) throw new DatabaseError((await this.lastError()) || 'commit failed');
    }
    async rollback() {
      if ((await this._call('ndb_Rollback')) !== 1)
        throw new DatabaseError((await this.lastError()) || 'rollback failed');
    }
    // Runs work(db) (which may be async) in one transaction: committed when
    // it resolves, rolled back when it throws or rejects.
    async transaction(work) {
      await this.setAutoCommit(false);
      try {
        const result = await work(this);
        await this.commit();
        return result;
      } catch (error) {
        if (await this.connected()) await this.rollback();
        throw error;
      } finally {
        if (await this.connected()) await this.setAutoCommit(true);
      }
    }
    lastError() {
      return this._call('ndb_GetLastErrorMessage');
    }
    // Ends the instance once the operations before ran.
    close() {
      const closed = this._call('ndb_Destroy');
      this.handle = 0;
      return closed;
    }
  }

  global.Nerlo = { WebSocketServer, TcpServer, Database, DatabaseError };
})(window);
