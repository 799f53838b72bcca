// The client matrix's cases through Go's gorilla/websocket (Debian's
// golang-github-gorilla-websocket-dev, built offline from /usr/share/gocode):
// gorilla_client PORT. One line per case: "CASE ok", "CASE ok: what happened"
// or "CASE fail: what".
package main

import (
	"errors"
	"fmt"
	"os"
	"strings"
	"time"

	"github.com/gorilla/websocket"
)

const (
	closeCode   = 4000
	closeReason = "bye now"
	guard       = 30 * time.Second // a hang guard, not a timing check
	afterBinary = "after binary"
	subprotocol = "chat"
)

func report(name string, passed bool, detail string) {
	reportWhat(name, passed, detail, "")
}

func reportWhat(name string, passed bool, detail string, what string) {
	switch {
	case !passed:
		fmt.Println(name, "fail:", detail)
	case what != "":
		fmt.Println(name, "ok:", what)
	default:
		fmt.Println(name, "ok")
	}
}

func main() {
	url := "ws://127.0.0.1:" + os.Args[1] + "/"
	conn, _, err := websocket.DefaultDialer.Dial(url, nil)
	if err != nil {
		report("connect", false, err.Error())
		return
	}
	report("connect", true, "")
	conn.SetReadDeadline(time.Now().Add(guard))
	texts := [][2]string{{"ascii", "Hello, echo!"}, {"korean", "안녕하세요, 세계"}, {"emoji", "😀 🎉 👩‍💻"},
		{"1mib", strings.Repeat("0123456789abcdef", 1<<16)}}
	for _, t := range texts {
		if err := conn.WriteMessage(websocket.TextMessage, []byte(t[1])); err != nil {
			report(t[0], false, err.Error())
			continue
		}
		kind, data, err := conn.ReadMessage()
		report(t[0], err == nil && kind == websocket.TextMessage && string(data) == t[1], fmt.Sprint(err))
	}
	conn.WriteMessage(websocket.BinaryMessage, []byte{1, 2, 3})
	conn.WriteMessage(websocket.TextMessage, []byte(afterBinary))
	kind, data, err := conn.ReadMessage()
	reportWhat("binary", err == nil && kind == websocket.TextMessage && string(data) == afterBinary,
		fmt.Sprint(kind, string(data), err), "dropped, no answer")

	pong := make(chan string, 1)
	conn.SetPongHandler(func(data string) error { pong <- data; return nil })
	conn.WriteControl(websocket.PingMessage, []byte("matrix"), time.Now().Add(guard))
	// Control frames are handled inside reads: read until the close below ends the connection.
	closed := make(chan error, 1)
	go func() {
		for {
			if _, _, err := conn.ReadMessage(); err != nil {
				closed <- err
				return
			}
		}
	}()
	report("ping", <-pong == "matrix", "wrong pong")
	conn.WriteMessage(websocket.CloseMessage, websocket.FormatCloseMessage(closeCode, closeReason))
	var closeErr *websocket.CloseError
	err = <-closed
	report("close", errors.As(err, &closeErr) && closeErr.Code == closeCode && closeErr.Text == closeReason,
		fmt.Sprint(err))
	conn.Close()

	asking := websocket.Dialer{Subprotocols: []string{subprotocol}, HandshakeTimeout: guard}
	if c, _, err := asking.Dial(url, nil); err != nil {
		reportWhat("subprotocol", true, "", "the client fails the connection")
	} else {
		reportWhat("subprotocol", c.Subprotocol() == "", "the server chose "+c.Subprotocol(), "opens, none chosen")
		c.Close()
	}

	second, _, err := websocket.DefaultDialer.Dial(url, nil)
	if err != nil {
		report("server-close", false, err.Error())
		return
	}
	second.SetReadDeadline(time.Now().Add(guard))
	fmt.Println("server-close waiting")
	_, _, err = second.ReadMessage()
	report("server-close", errors.As(err, &closeErr) && closeErr.Code == websocket.CloseAbnormalClosure,
		fmt.Sprint(err))
}
