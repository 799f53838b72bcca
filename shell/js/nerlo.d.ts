// Types of what nerlo-shell gives a page: window.nerlo (the plug-ins' exports
// and the bridge's own functions), the nerlo-event details, and nerlo.js's
// window.Nerlo. Handles are the small numbers the shell hands out; 0 is the
// null handle. Integer arguments must be integers in their C type's range
// (a RangeError names the argument otherwise). docs/shell.md tells the rest.

/** A text argument: null (and undefined) reach the export as a null pointer. */
type NerloText = string | null;

/** The raw exports, synchronous, with the arguments and results of their C declarations. */
interface NerloExports {
    // NerloWebSocketServer (include/nerlo/websocket_server.h)
    nws_InitNerloWebSockSvr(pSvrName: NerloText, nBindPortNo: number, nSendTimeout: number, nLogFlag: number,
                            pLogPath: NerloText, pLogFileName: NerloText, pLogLevel: NerloText,
                            nLogEncodeFlag: number): number;
    nws_Destroy(hServer: number): number;
    nws_StartNerloWebSockSvr(hServer: number, nBindPortNo: number): number;
    nws_StopNerloWebSockSvr(hServer: number, nCloseSessionFlag: number, nFireEventFlag: number): number;
    nws_SendData(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number, pSendData: NerloText): number;
    nws_SendDataByKey(hServer: number, nSocketKey: number, pSendData: NerloText): number;
    nws_GetData(hServer: number, pDataKey: NerloText): string | null;
    nws_CloseSession(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number): number;
    nws_CloseSessionByKey(hServer: number, nSocketKey: number, nFireEventFlag: number): number;
    nws_IsConnected(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number): number;
    nws_IsConnectedByKey(hServer: number, nSocketKey: number): number;
    nws_SendPing(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number): number;
    nws_SendPingByKey(hServer: number, nSocketKey: number): number;
    nws_SetSendTimeout(hServer: number, nSendTimeout: number): number;
    nws_SetLogFlag(hServer: number, nLogFlag: number): number;
    nws_GetSessionCount(hServer: number): number;
    nws_SetBindPortNo(hServer: number, nBindPortNo: number): number;

    // NerloTcpServer (include/nerlo/tcp_server.h)
    nts_InitNerloTcpSvr(pSvrName: NerloText, nBindPortNo: number, nSendTimeout: number, nUtf8Flag: number,
                        nLengthFieldLength: number, nLenIncFlag: number, nLogFlag: number, pLogPath: NerloText,
                        pLogFileName: NerloText, pLogLevel: NerloText, nLogEncodeFlag: number): number;
    nts_Destroy(hServer: number): number;
    nts_StartNerloTcpSvr(hServer: number, nBindPortNo: number): number;
    nts_StopNerloTcpSvr(hServer: number, nCloseSessionFlag: number, nFireEventFlag: number): number;
    nts_SendData(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number, pSendData: NerloText): number;
    nts_SendDataByKey(hServer: number, nSocketKey: number, pSendData: NerloText): number;
    nts_GetData(hServer: number, pDataKey: NerloText): string | null;
    nts_CloseSession(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number, nFireEventFlag: number): number;
    nts_CloseSessionByKey(hServer: number, nSocketKey: number, nFireEventFlag: number): number;
    nts_IsConnected(hServer: number, pRemoteIpAddr: NerloText, nRemotePortNo: number): number;
    nts_IsConnectedByKey(hServer: number, nSocketKey: number): number;
    nts_SetSendTimeout(hServer: number, nSendTimeout: number): number;
    nts_SetUtf8Flag(hServer: number, nUtf8Flag: number): number;
    nts_SetLogFlag(hServer: number, nLogFlag: number): number;
    nts_GetSessionCount(hServer: number): number;
    nts_SetBindPortNo(hServer: number, nBindPortNo: number): number;

    // NerloDatabase (include/nerlo/database.h)
    ndb_InitNerloDBInterface(pDBIFName: NerloText): number;
    ndb_Destroy(hDB: number): number;
    ndb_Connect(hDB: number, nDBKind: number, pDatabase: NerloText, pDbq: NerloText, pServer: NerloText,
                nPortNo: number, pUserID: NerloText, pPassword: NerloText): number;
    ndb_Disconnect(hDB: number): void;
    ndb_ExecuteSQL(hDB: number, pSQL: NerloText): number;
    ndb_GetResultFieldCount(hDB: number): number;
    ndb_GetResultRecordCount(hDB: number): number;
    ndb_GetResultRecordFetch(hDB: number): number;
    ndb_GetFieldValue(hDB: number, nFieldIndex: number): string | null;
    ndb_SetLogPath(hDB: number, pLogFolder: NerloText): void;
    ndb_GetResultFieldName(hDB: number, nFieldIndex: number): string | null;
    ndb_IsConnected(hDB: number): number;
    ndb_AddCLOBData(hDB: number, pCLOBData: NerloText): void;
    ndb_RemoveAllCLOBData(hDB: number): void;
    ndb_Commit(hDB: number): number;
    ndb_Rollback(hDB: number): number;
    ndb_SetAutoCommit(hDB: number, nAutoCommit: number): number;
    ndb_GetAutoCommit(hDB: number): number;
    ndb_GetLastErrorMessage(hDB: number): string | null;
    ndb_SetDisplayAlert(hDB: number, nDisplayAlert: number): void;
    ndb_GetDisplayAlert(hDB: number): number;
}

/** The database exports that nerlo.invoke runs on their instance's thread: all but the Init. */
type NerloDatabaseCall = Exclude<Extract<keyof NerloExports, `ndb_${string}`>, 'ndb_InitNerloDBInterface'>;

/** window.nerlo: frozen, given only to the main frame of an admitted page. */
interface NerloBridge extends NerloExports {
    /** Ends the shell with this exit code; only a shell started with --test (otherwise it throws). */
    exit(code: number): void;
    /** Data events of this server instance carry the message text as detail.data from now on. */
    attachEventData(handle: number, on: boolean): void;
    /**
     * Runs a database export on its instance's own thread in the shell: the page and its servers go on
     * meanwhile. Calls of one instance run in the order they were made; a synchronous export called on the
     * instance waits for them. Resolves to what the synchronous export returns.
     */
    invoke<K extends NerloDatabaseCall>(name: K, ...args: Parameters<NerloExports[K]>):
        Promise<ReturnType<NerloExports[K]> extends void ? null : ReturnType<NerloExports[K]>>;
    /** Every remaining row of the instance's result, as texts (what ndb_GetFieldValue gives), on its thread. */
    fetchRows(hDB: number): Promise<string[][]>;
    /** Saves the window's page as a PNG (test mode only); resolves to file. */
    screenshot(file: string): Promise<string>;
    /** The values of nerlo-shell --arg NAME=VALUE. */
    readonly args: Readonly<Record<string, string>>;
}

/** Fields of every nerlo-event detail. */
interface NerloEventBase {
    /** The window message number (33268-33270 WebSocket, 33168-33171 TCP). */
    message: number;
    library: 'nws' | 'nts';
    /** The page's handle of the server instance. */
    handle: number;
    szSvrName: string;
}

interface NerloSessionFields {
    szRemoteIpAddr: string;
    nRemotePortNo: number;
    nSocketKey: number;
}

interface NerloConnectedDetail extends NerloEventBase, NerloSessionFields {
    name: 'connected';
    nSessionCount: number;
    /** The Origin header of a WebSocket client's handshake, when it sent one. */
    origin?: string;
}

interface NerloClosedDetail extends NerloEventBase, NerloSessionFields {
    name: 'closed';
    nSessionCount: number;
}

interface NerloDataDetail extends NerloEventBase, NerloSessionFields {
    name: 'data';
    nDataLength: number;
    /** The key for GetData; the message is fetched already when data is there. */
    szDataKey: string;
    /** The message text, with attachEventData on. */
    data?: string;
}

/** A socket error of a TCP server. */
interface NerloErrorDetail extends NerloEventBase {
    name: 'error';
    library: 'nts';
    nErrorCode: number;
    szErrorText: string;
    nSessionCount: number;
}

type NerloEventDetail = NerloConnectedDetail | NerloClosedDetail | NerloDataDetail | NerloErrorDetail;

// nerlo.js (shell/js/nerlo.js): window.Nerlo.

interface NerloLogOptions {
    path: string;
    file: string;
    level?: 'DEBUG' | 'INFO' | 'WARN' | 'ERROR' | 'FATAL';
    encode?: boolean;
}

declare class NerloSession {
    readonly server: NerloServer;
    readonly key: number;
    readonly address: string;
    readonly port: number;
    /** The export's status: 0 sent. */
    send(text: unknown): number;
    readonly connected: boolean;
    close(): number;
}

declare class NerloServer {
    readonly handle: number;
    readonly port: number;
    readonly sessions: Map<number, NerloSession>;
    readonly sessionCount: number;
    on(name: 'connect' | 'close', handler: (session: NerloSession) => void): this;
    on(name: 'message', handler: (session: NerloSession, text: string) => void): this;
    on(name: 'error', handler: (error: {code: number; text: string}) => void): this;
    off(name: string, handler: (...args: any[]) => void): this;
    broadcast(text: unknown): void;
    close(): void;
}

declare class NerloWebSocketServer extends NerloServer {
    constructor(options: {port: number; name?: string; sendTimeout?: number; log?: NerloLogOptions | null;
                          attachData?: boolean});
    ping(session: NerloSession): number;
}

declare class NerloTcpServer extends NerloServer {
    constructor(options: {port: number; name?: string; lengthField?: number; lengthIncludesField?: boolean;
                          utf8?: boolean; sendTimeout?: number; log?: NerloLogOptions | null; attachData?: boolean});
}

declare class NerloDatabaseError extends Error {}

type NerloDatabaseKind = 'mysql' | 'oracle' | 'db2' | 'tibero' | 'sqlserver' | 'postgresql' | 'mariadb' | 'access';

/** Every operation returns a promise and runs on the instance's thread; failures reject with NerloDatabaseError. */
declare class NerloDatabase {
    constructor(options?: {name?: string; alerts?: boolean});
    static readonly kinds: Readonly<Record<NerloDatabaseKind, number>>;
    readonly handle: number;
    connect(options: {kind: NerloDatabaseKind | number; database?: string; dbq?: string; server?: string;
                      port?: number; user?: string; password?: string}): Promise<void>;
    disconnect(): Promise<null>;
    connected(): Promise<boolean>;
    /** Resolves to the result's column names. ? markers take largeTexts; a statement that gives rows rejects then. */
    execute(sql: string, largeTexts?: unknown[]): Promise<string[]>;
    /** No ? parameters: the prepared form gives no rows. */
    queryArrays(sql: string): Promise<{columns: string[]; rows: string[][]}>;
    query(sql: string): Promise<Record<string, string>[]>;
    autoCommit(): Promise<boolean>;
    setAutoCommit(on: boolean): Promise<void>;
    commit(): Promise<void>;
    rollback(): Promise<void>;
    transaction<T>(work: (db: NerloDatabase) => T | Promise<T>): Promise<T>;
    lastError(): Promise<string | null>;
    close(): Promise<number>;
}

interface NerloModule {
    WebSocketServer: typeof NerloWebSocketServer;
    TcpServer: typeof NerloTcpServer;
    Database: typeof NerloDatabase;
    DatabaseError: typeof NerloDatabaseError;
}

interface Window {
    readonly nerlo: NerloBridge;
    Nerlo: NerloModule;
}

interface WindowEventMap {
    'nerlo-event': CustomEvent<NerloEventDetail>;
}

declare var nerlo: NerloBridge;
declare var Nerlo: NerloModule;
