// A page's script written against nerlo.d.ts: what must type-check does, and
// each wrong use marked @ts-expect-error must be refused (tsc fails otherwise).
async function page(): Promise<void> {
    const ws = nerlo.nws_InitNerloWebSockSvr('chat', 9000, 5000, 0, null, null, null, 0);
    const started: number = nerlo.nws_StartNerloWebSockSvr(ws, 0);
    const text: string | null = nerlo.nws_GetData(ws, '0123');
    // @ts-expect-error the Init takes no notify window from a page
    nerlo.nws_InitNerloWebSockSvr('chat', 0, 9000, 5000, 0, null, null, null, 0);
    // @ts-expect-error a text is no port
    nerlo.nws_StartNerloWebSockSvr(ws, '9000');

    window.addEventListener('nerlo-event', (e) => {
        const d = e.detail;
        if (d.name === 'connected') {
            const origin: string | undefined = d.origin;
            const key: number = d.nSocketKey;
            console.log(origin, key);
        } else if (d.name === 'data') {
            const data: string | undefined = d.data;
            console.log(data, d.szDataKey);
        } else if (d.name === 'error') {
            console.log(d.nErrorCode, d.szErrorText);
            // @ts-expect-error an error detail has no session
            console.log(d.nSocketKey);
        }
    });

    const db = nerlo.ndb_InitNerloDBInterface('db');
    const connected: number = await nerlo.invoke('ndb_Connect', db, 5, 'app', '', 'localhost', 5432, 'u',
                                                 nerlo.args.password ?? '');
    const value: string | null = await nerlo.invoke('ndb_GetFieldValue', db, 0);
    const nothing: null = await nerlo.invoke('ndb_Disconnect', db);
    const rows: string[][] = await nerlo.fetchRows(db);
    // @ts-expect-error only database exports run asynchronously
    await nerlo.invoke('nws_Destroy', ws);
    // @ts-expect-error the Init runs synchronously
    await nerlo.invoke('ndb_InitNerloDBInterface', 'x');
    // @ts-expect-error ndb_Connect takes all its arguments
    await nerlo.invoke('ndb_Connect', db, 5);
    await nerlo.screenshot('page.png');

    const server = new Nerlo.WebSocketServer({port: 9001});
    server.on('message', (session, message) => session.send(message.toUpperCase()));
    const database = new Nerlo.Database({alerts: false});
    await database.connect({kind: 'postgresql', port: 5432, user: 'u', password: nerlo.args.password});
    const objects: Record<string, string>[] = await database.query('SELECT 1 AS one');
    const kept: number = await database.transaction(async (d) => (await d.execute('UPDATE t SET a = ?', ['x'])).length);
    // @ts-expect-error query takes no ? parameters
    await database.query('SELECT ?', ['x']);
    // @ts-expect-error connected is an operation, not a property
    if (database.connected === true) return;
    console.log(started, text, connected, value, nothing, rows, objects, kept);
}
page();
