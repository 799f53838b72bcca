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

async function refresh() {
  const connected = await db.connected();
  $('state').textContent = connected
    ? 'connected to ' + $('kind').value + ' ' + $('host').value + ':' + $('port').value + ' / ' + $('database').value
    : 'not connected';
  for (const id of ['run', 'commit', 'rollback', 'autocommit', 'disconnect']) $(id).disabled = !connected;
  $('connect').disabled = connected;
  if (connected) $('autocommit').checked = await db.autoCommit();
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

// Runs one operation (the database's run on its own thread: the page stays usable meanwhile).
async function attempt(what, work) {
  try {
    await work();
  } catch (error) {
    say(what + ' failed: ' + error.message, true);
    console.error(what + ' failed: ' + error.message);
  }
  await refresh();
}

$('connection').addEventListener('submit', (e) => {
  e.preventDefault();
  attempt('connect', async () => {
    await db.connect({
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
  attempt('disconnect', async () => {
    await db.disconnect();
    say('disconnected');
  }),
);

$('run').addEventListener('click', () =>
  attempt('statement', async () => {
    const clob = $('clob').value;
    say('running');
    // With a large text the statement runs prepared, which gives no rows.
    if (clob) {
      await db.execute($('sql').value, [clob]);
      $('grid').replaceChildren();
      say('done');
    } else {
      const { columns, rows } = await db.queryArrays($('sql').value);
      if (columns.length) {
        showGrid(columns, rows);
        say(rows.length + (rows.length === 1 ? ' row' : ' rows'));
      } else {
        $('grid').replaceChildren();
        say('done');
      }
    }
    console.log('statement done');
  }),
);

$('autocommit').addEventListener('change', () =>
  attempt('autocommit', async () => {
    await db.setAutoCommit($('autocommit').checked);
    say('autocommit ' + ($('autocommit').checked ? 'on' : 'off'));
  }),
);
$('commit').addEventListener('click', () =>
  attempt('commit', async () => {
    await db.commit();
    say('committed');
  }),
);
$('rollback').addEventListener('click', () =>
  attempt('rollback', async () => {
    await db.rollback();
    say('rolled back');
  }),
);
refresh();
