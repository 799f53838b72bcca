// A database console over the database plug-in (through nerlo.js). The password
// is passed to the library only: never logged, never shown again.
'use strict';
const $ = (id) => document.getElementById(id);
const params = new URLSearchParams(location.search);
for (const field of ['kind', 'host', 'port', 'database', 'user'])
  if (params.has(field)) $(field).value = params.get(field);

const db = new Nerlo.Database({ name: 'sql-console' });

function say(text, error) {
  $('message').textContent = text;
  $('message').className = error ? 'error' : '';
}

function refresh() {
  const connected = db.connected;
  $('state').textContent = connected
    ? 'connected to ' + $('kind').value + ' ' + $('host').value + ':' + $('port').value + ' / ' + $('database').value
    : 'not connected';
  for (const id of ['run', 'commit', 'rollback', 'autocommit', 'disconnect']) $(id).disabled = !connected;
  $('connect').disabled = connected;
  if (connected) $('autocommit').checked = db.autoCommit;
}

function showGrid(columns, rows) {
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const name of columns) head.appendChild(document.createElement('th')).textContent = name;
  const body = table.createTBody();
  for (const row of rows) {
    const tr = body.insertRow();
    for (const value of row) {
      const td = tr.insertCell();
      // The library gives NULL and empty text alike as ''; both are marked.
      if (value === '') {
        td.className = 'empty';
        td.textContent = 'NULL';
        td.title = 'NULL or empty text';
      } else {
        td.textContent = value;
      }
    }
  }
  $('grid').replaceChildren(table);
}

function attempt(what, work) {
  try {
    work();
  } catch (error) {
    say(what + ' failed: ' + error.message, true);
    console.error(what + ' failed: ' + error.message);
  }
  refresh();
}

$('connection').addEventListener('submit', (e) => {
  e.preventDefault();
  attempt('connect', () => {
    db.connect({
      kind: $('kind').value,
      server: $('host').value,
      port: Number($('port').value),
      database: $('database').value,
      user: $('user').value,
      password: $('password').value,
    });
    say('connected');
    console.log('connected');
  });
});

$('disconnect').addEventListener('click', () =>
  attempt('disconnect', () => {
    db.disconnect();
    say('disconnected');
  }),
);

$('run').addEventListener('click', () =>
  attempt('statement', () => {
    const clob = $('clob').value;
    const { columns, rows } = db.queryArrays($('sql').value, clob ? [clob] : []);
    if (columns.length) {
      showGrid(columns, rows);
      say(rows.length + (rows.length === 1 ? ' row' : ' rows'));
    } else {
      $('grid').replaceChildren();
      say('done');
    }
    console.log('statement done');
  }),
);

$('autocommit').addEventListener('change', () =>
  attempt('autocommit', () => {
    db.autoCommit = $('autocommit').checked;
    say('autocommit ' + ($('autocommit').checked ? 'on' : 'off'));
  }),
);
$('commit').addEventListener('click', () =>
  attempt('commit', () => {
    db.commit();
    say('committed');
  }),
);
$('rollback').addEventListener('click', () =>
  attempt('rollback', () => {
    db.rollback();
    say('rolled back');
  }),
);
refresh();
