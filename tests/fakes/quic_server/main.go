// Scripted QUIC alert server for the tests and the benchmark.
//
// Usage:
//
//	quic_server -cert FILE -key FILE -script FILE -record FILE [-port N]
//
// It listens on 127.0.0.1 (UDP port N, 0 picks a free one), offers the
// application protocol "vornhale-alerts" over TLS 1.3, and prints exactly one
// line on stdout once it is listening:
//
//	READY <port>
//
// Nothing else is ever written to stdout.
//
// Script (JSON):
//
//	{
//	  "alpn": ["vornhale-alerts"],   // protocols offered (default shown)
//	  "idle_timeout_ms": 300000,     // server idle time-out (default 5 min)
//	  "threads": 1,                  // OS threads running Go code (default: one a core)
//	  "connections": [ CONN, ... ]   // by order of arrival; the last entry
//	}                                // serves every later connection
//
// CONN (every key optional; {} accepts the client and then stays silent):
//
//	{
//	  "auth": "reply",        // "reply" (default): answer the auth line;
//	                          // "silent": never answer; "finish": end the
//	                          // control stream without a reply; "reset":
//	                          // reset the control stream instead of a reply
//	  "auth_reply": "{\"status\":\"ok\"}",   // reply text, a line feed is added
//	  "auth_reply_hex": "...",               // or raw reply bytes, sent as is
//	  "auth_delay_ms": 0,                    // wait before replying
//	  "actions": [ ACTION, ... ]             // run after the reply
//	}
//
// ACTION, by its "do" key. A payload is given as "json" (any JSON value,
// written compactly), "text" (a string) or "hex" (raw bytes):
//
//	{"do":"message", payload}            one server uni stream: 4-byte
//	                                     big-endian length, payload, FIN
//	{"do":"stream", payload,             the same with faults: "length"
//	 "length":N, "prefix_hex":"..",      overrides the length prefix,
//	 "fin":true, "reset":CODE,           "prefix_hex" replaces the prefix
//	 "reset_after_ms":N, "count":C}      bytes ("" and no payload: nothing
//	                                     is written), "fin":false leaves the
//	                                     stream open, "reset" resets it with
//	                                     CODE (after "reset_after_ms"); C
//	                                     such streams one after the other
//	                                     (default 1). quic-go drops what it
//	                                     has not sent yet when it resets, so
//	                                     without "reset_after_ms" the client
//	                                     usually sees the reset alone
//	{"do":"alerts","count":N,            N streams, one generated alert each,
//	 "rate":R,"stamp":true,              R per second (0 or absent: at once);
//	 "reset_every":K,"reset":CODE}       with K, every Kth stream is reset
//	                                     (CODE, default 0) before any byte
//	                                     and carries no alert. Records
//	                                     "sent" with "written" (alerts
//	                                     written in full); when the
//	                                     connection ends first, the script
//	                                     ends there and "sent" has "error"
//	{"do":"blast","count":N, payload,    N copies of the payload (default: a
//	 "writers":1}                        generated alert) as fast as possible,
//	                                     from that many goroutines
//	{"do":"raw","count":N, payload,      N streams (default 1), opened one
//	 "extra":B,"fin":true,               after the other as credit allows,
//	 "fin_after_ms":M}                   each with one write of the framed
//	                                     payload (default: generated alert i)
//	                                     and B more bytes ('x'), then FIN
//	                                     (after M ms, without holding up the
//	                                     next stream) or, with "fin":false,
//	                                     left open. Records "sent" once every
//	                                     write has returned, with "stopped"
//	                                     (writes the client stopped) and
//	                                     "peak_open" (most streams open at one
//	                                     time: neither ended by us nor
//	                                     stopped by the client)
//	{"do":"credit","want":N,             the stream credit the client has
//	 "timeout_ms":T,"settle_ms":S}       given: streams are opened (nothing
//	                                     written) until the limit stops them,
//	                                     again every 10 ms until the limit is
//	                                     N or more (or T ms, default 3000),
//	                                     then once more after S ms (default
//	                                     200). Records "credit" with "opened"
//	                                     (streams the script opened before)
//	                                     and "credit" (the limit: the most it
//	                                     may open in all). The probes use the
//	                                     credit up: nothing that opens a
//	                                     stream can follow
//	{"do":"expect","timeout_ms":N,       wait for the next control-stream line
//	 "text":".."}                        (equal to "text" when given); lines
//	                                     are taken in order of arrival, also
//	                                     those that came before the action
//	{"do":"sleep","ms":N}
//	{"do":"close","code":N,"reason":".."}  close the connection (app error)
//	                                     at once: streams the client has not
//	                                     yet received are lost, so to close
//	                                     after messages, send {"type":"Ping"}
//	                                     and "expect" the pong first
//	{"do":"hold","ms":N}                 say nothing until the connection
//	                                     ends (or N ms); "silence" is the same
//
// After the last action the connection is held silently until it ends.
// Streams are opened only as the client grants stream credit, so a client
// that never renews it stalls the script after its initial limit.
//
// Generated alerts are {"type":"Alert","data":{...}} with a complete row of
// about 770 bytes; "session_volume" holds the message's sequence number (from
// 0 within the action, counting alerts only) and, with "stamp", "volume" holds the send time in
// nanoseconds since the Unix epoch (system clock).
//
// Record (JSON lines, appended and flushed one by one; "t" is seconds since
// start, "conn" the connection's index from 0):
//
//	{"event":"connect","remote":"127.0.0.1:P","alpn":"..","sni":".."}
//	{"event":"auth","text":".."}          first control-stream line
//	{"event":"control_line","text":".."}  every later line (pongs)
//	{"event":"control_end","error":".."}  control stream ended or failed
//	                                      ("partial_text": bytes after the
//	                                      last line feed, if any)
//	{"event":"uni_stream"}                the client opened a uni stream
//	{"event":"sent","do":"alerts|blast|raw","count":N,"bytes":B,"seconds":S}
//	                                      (alerts: "written":W, "error":"..")
//	{"event":"credit","opened":N,"credit":C,"reached":bool}
//	{"event":"expect_timeout"}
//	{"event":"action_error","do":"..","error":".."}
//	{"event":"closed","error":"..","remote":bool,"app_code":N,"reason":".."}
//
// Lines that are not valid UTF-8 carry "hex" beside "text".
package main

import (
	"bytes"
	"context"
	"crypto/tls"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"net"
	"os"
	"runtime"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"time"
	"unicode/utf8"

	quic "github.com/lucas-clemente/quic-go"
)

type script struct {
	ALPN          []string   `json:"alpn"`
	IdleTimeoutMs int64      `json:"idle_timeout_ms"`
	Threads       int        `json:"threads"`
	Connections   []connPlan `json:"connections"`
}

type connPlan struct {
	Auth         string   `json:"auth"`
	AuthReply    *string  `json:"auth_reply"`
	AuthReplyHex *string  `json:"auth_reply_hex"`
	AuthDelayMs  int64    `json:"auth_delay_ms"`
	Actions      []action `json:"actions"`
}

type action struct {
	Do           string          `json:"do"`
	JSON         json.RawMessage `json:"json"`
	Text         *string         `json:"text"`
	Hex          *string         `json:"hex"`
	Length       *uint32         `json:"length"`
	PrefixHex    *string         `json:"prefix_hex"`
	Fin          *bool           `json:"fin"`
	Reset        *uint64         `json:"reset"`
	ResetAfterMs int64           `json:"reset_after_ms"`
	ResetEvery   int             `json:"reset_every"`
	Count        int             `json:"count"`
	Extra        int             `json:"extra"`
	FinAfterMs   int64           `json:"fin_after_ms"`
	Writers      int             `json:"writers"`
	Rate         float64         `json:"rate"`
	Stamp        bool            `json:"stamp"`
	TimeoutMs    int64           `json:"timeout_ms"`
	Want         int64           `json:"want"`
	SettleMs     *int64          `json:"settle_ms"`
	Ms           int64           `json:"ms"`
	Code         uint64          `json:"code"`
	Reason       string          `json:"reason"`
}

var start = time.Now()

type recorder struct {
	mu sync.Mutex
	f  *os.File
}

func (r *recorder) write(conn int, event string, fields map[string]any) {
	line := map[string]any{"t": time.Since(start).Seconds(), "conn": conn, "event": event}
	for k, v := range fields {
		line[k] = v
	}
	// No HTML escaping, so a line reads like the WebSocket fake's and a test
	// can look for a client's text in it as written.
	var b bytes.Buffer
	enc := json.NewEncoder(&b)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(line); err != nil {
		b.Reset()
		fmt.Fprintf(&b, "{\"event\":\"record_error\",\"error\":%q}\n", err.Error())
	}
	r.mu.Lock()
	defer r.mu.Unlock()
	_, _ = r.f.Write(b.Bytes())
}

func textFields(b []byte) map[string]any {
	f := map[string]any{"text": string(b)}
	if !utf8.Valid(b) {
		f["hex"] = hex.EncodeToString(b)
	}
	return f
}

func payloadOf(a *action) ([]byte, error) {
	switch {
	case a.Hex != nil:
		return hex.DecodeString(*a.Hex)
	case a.Text != nil:
		return []byte(*a.Text), nil
	case len(a.JSON) > 0:
		// Compact keeps the keys in the order the script wrote them, which
		// matters to tests of "data" before "type".
		var out bytes.Buffer
		if err := json.Compact(&out, a.JSON); err != nil {
			return nil, err
		}
		return out.Bytes(), nil
	}
	return nil, nil
}

func framed(payload []byte) []byte {
	out := make([]byte, 4+len(payload))
	binary.BigEndian.PutUint32(out, uint32(len(payload)))
	copy(out[4:], payload)
	return out
}

type session struct {
	idx   int
	conn  quic.Connection
	rec   *recorder
	plan  connPlan
	lines chan []byte
	// Uni streams opened so far, by every action (blast's writers at once).
	opened atomic.Int64
}

// Opens the next uni stream, waiting for the client's credit.
func (s *session) openUni() (quic.SendStream, error) {
	st, err := s.conn.OpenUniStreamSync(s.conn.Context())
	if err == nil {
		s.opened.Add(1)
	}
	return st, err
}

func (s *session) sendStream(data []byte) error {
	st, err := s.openUni()
	if err != nil {
		return err
	}
	if _, err := st.Write(data); err != nil {
		return peerStopped(err)
	}
	return peerStopped(st.Close())
}

// A client may stop a stream it no longer wants (an oversized message, the rest
// of one it already has); that ends this stream only, never the script.
func peerStopped(err error) error {
	var streamErr *quic.StreamError
	if errors.As(err, &streamErr) {
		return nil
	}
	// quic-go 0.29 reports a Close after the peer's STOP_SENDING only as text.
	if err != nil && strings.Contains(err.Error(), "close called for canceled stream") {
		return nil
	}
	return err
}

func (s *session) faultyStreams(a *action) error {
	count := a.Count
	if count <= 0 {
		count = 1
	}
	for i := 0; i < count; i++ {
		if err := s.faultyStream(a); err != nil {
			return err
		}
	}
	return nil
}

func (s *session) faultyStream(a *action) error {
	payload, err := payloadOf(a)
	if err != nil {
		return err
	}
	var prefix []byte
	if a.PrefixHex != nil {
		if prefix, err = hex.DecodeString(*a.PrefixHex); err != nil {
			return err
		}
	} else {
		n := uint32(len(payload))
		if a.Length != nil {
			n = *a.Length
		}
		prefix = make([]byte, 4)
		binary.BigEndian.PutUint32(prefix, n)
	}
	st, err := s.openUni()
	if err != nil {
		return err
	}
	if _, err := st.Write(append(prefix, payload...)); err != nil {
		return peerStopped(err)
	}
	if a.Reset != nil {
		if a.ResetAfterMs > 0 {
			time.Sleep(time.Duration(a.ResetAfterMs) * time.Millisecond)
		}
		st.CancelWrite(quic.StreamErrorCode(*a.Reset))
		return nil
	}
	if a.Fin == nil || *a.Fin {
		return peerStopped(st.Close())
	}
	return nil
}

// connEnded tells a failure of the whole connection (closed by either side,
// timed out, reset) from a fault of one stream.
func connEnded(err error) bool {
	var appErr *quic.ApplicationError
	var transportErr *quic.TransportError
	var idle *quic.IdleTimeoutError
	var reset *quic.StatelessResetError
	return errors.As(err, &appErr) || errors.As(err, &transportErr) || errors.As(err, &idle) ||
		errors.As(err, &reset)
}

// alerts records what it wrote in full, also when the connection ends in the
// middle, so a test can hold the client to every one of them.
func (s *session) alerts(a *action) (stop bool, err error) {
	began := time.Now()
	total := 0
	written := 0
	sent := func(extra map[string]any) {
		f := map[string]any{"do": "alerts", "count": a.Count, "written": written, "bytes": total,
			"seconds": time.Since(began).Seconds()}
		for k, v := range extra {
			f[k] = v
		}
		s.rec.write(s.idx, "sent", f)
	}
	var code uint64
	if a.Reset != nil {
		code = *a.Reset
	}
	for i := 0; i < a.Count; i++ {
		if a.Rate > 0 {
			due := began.Add(time.Duration(float64(i) / a.Rate * float64(time.Second)))
			if d := time.Until(due); d > 0 {
				time.Sleep(d)
			}
		}
		if a.ResetEvery > 0 && (i+1)%a.ResetEvery == 0 {
			st, err := s.openUni()
			if err == nil {
				st.CancelWrite(quic.StreamErrorCode(code))
				continue
			}
			if connEnded(err) {
				sent(map[string]any{"error": err.Error()})
				return true, nil
			}
			return false, err
		}
		var stamp int64
		if a.Stamp {
			stamp = time.Now().UnixNano()
		}
		msg := framed(generatedAlert(written, stamp))
		if err := s.sendStream(msg); err != nil {
			if connEnded(err) {
				sent(map[string]any{"error": err.Error()})
				return true, nil
			}
			return false, err
		}
		written++
		total += len(msg)
	}
	sent(nil)
	return false, nil
}

// raw writes whole streams with what a well-behaved server would not send:
// bytes after the message, a late FIN or none. Streams count as open from
// their opening until we end them or the client stops them, the way the
// client's stream credit sees them.
func (s *session) raw(a *action) error {
	payload, err := payloadOf(a)
	if err != nil {
		return err
	}
	count := a.Count
	if count <= 0 {
		count = 1
	}
	filler := bytes.Repeat([]byte{'x'}, a.Extra)
	began := time.Now()
	var live []quic.SendStream
	peak := 0
	stopped := 0
	total := 0
	var closers sync.WaitGroup
	defer closers.Wait()
	for i := 0; i < count; i++ {
		st, err := s.openUni()
		if err != nil {
			return err
		}
		kept := live[:0]
		for _, l := range live {
			if l.Context().Err() == nil {
				kept = append(kept, l)
			}
		}
		live = append(kept, st)
		if len(live) > peak {
			peak = len(live)
		}
		body := payload
		if body == nil {
			body = generatedAlert(i, 0)
		}
		data := append(framed(body), filler...)
		total += len(data)
		if _, err := st.Write(data); err != nil {
			if peerStopped(err) != nil {
				return err
			}
			stopped++
			continue
		}
		switch {
		case a.Fin != nil && !*a.Fin:
		case a.FinAfterMs > 0:
			closers.Add(1)
			go func() {
				defer closers.Done()
				time.Sleep(time.Duration(a.FinAfterMs) * time.Millisecond)
				_ = st.Close()
			}()
		default:
			if err := peerStopped(st.Close()); err != nil {
				return err
			}
		}
	}
	s.rec.write(s.idx, "sent", map[string]any{"do": "raw", "count": count, "bytes": total,
		"stopped": stopped, "peak_open": peak, "seconds": time.Since(began).Seconds()})
	return nil
}

// blast sends identical copies, so their order does not matter and several
// writers can keep the connection's send path busy.
func (s *session) blast(a *action) error {
	payload, err := payloadOf(a)
	if err != nil {
		return err
	}
	if payload == nil {
		payload = generatedAlert(0, 0)
	}
	msg := framed(payload)
	writers := a.Writers
	if writers <= 0 {
		writers = 1
	}
	began := time.Now()
	var next int64
	var mu sync.Mutex
	var firstErr error
	var wg sync.WaitGroup
	for w := 0; w < writers; w++ {
		wg.Add(1)
		go func() {
			defer wg.Done()
			for atomic.AddInt64(&next, 1) <= int64(a.Count) {
				if err := s.sendStream(msg); err != nil {
					mu.Lock()
					if firstErr == nil {
						firstErr = err
					}
					mu.Unlock()
					return
				}
			}
		}()
	}
	wg.Wait()
	if firstErr != nil {
		return firstErr
	}
	s.rec.write(s.idx, "sent", map[string]any{"do": "blast", "count": a.Count,
		"bytes": a.Count * len(msg), "seconds": time.Since(began).Seconds()})
	return nil
}

// credit reads the client's stream limit the only way a server can: by opening
// streams until the limit refuses one. Opened streams carry nothing, so the
// client never learns of them.
func (s *session) credit(a *action) error {
	opened := s.opened.Load()
	total := opened
	probe := func() error {
		for {
			if _, err := s.conn.OpenUniStream(); err != nil {
				var nerr interface{ Temporary() bool }
				if errors.As(err, &nerr) && nerr.Temporary() {
					return nil // the limit
				}
				return err
			}
			total++
		}
	}
	timeout := time.Duration(a.TimeoutMs) * time.Millisecond
	if timeout <= 0 {
		timeout = 3 * time.Second
	}
	settle := 200 * time.Millisecond
	if a.SettleMs != nil {
		settle = time.Duration(*a.SettleMs) * time.Millisecond
	}
	deadline := time.Now().Add(timeout)
	for {
		if err := probe(); err != nil {
			return err
		}
		if total >= a.Want || !time.Now().Before(deadline) {
			break
		}
		time.Sleep(10 * time.Millisecond)
	}
	reached := total >= a.Want
	time.Sleep(settle)
	if err := probe(); err != nil {
		return err
	}
	s.rec.write(s.idx, "credit", map[string]any{"opened": opened, "credit": total, "reached": reached})
	return nil
}

func (s *session) expect(a *action) {
	timeout := time.Duration(a.TimeoutMs) * time.Millisecond
	if timeout <= 0 {
		timeout = 10 * time.Second
	}
	deadline := time.NewTimer(timeout)
	defer deadline.Stop()
	for {
		select {
		case line := <-s.lines:
			if a.Text == nil || string(line) == *a.Text {
				return
			}
		case <-deadline.C:
			s.rec.write(s.idx, "expect_timeout", nil)
			return
		case <-s.conn.Context().Done():
			return
		}
	}
}

func (s *session) hold(ms int64) {
	if ms <= 0 {
		<-s.conn.Context().Done()
		return
	}
	select {
	case <-s.conn.Context().Done():
	case <-time.After(time.Duration(ms) * time.Millisecond):
	}
}

func (s *session) run(a *action) (stop bool, err error) {
	switch a.Do {
	case "message":
		payload, err := payloadOf(a)
		if err != nil {
			return false, err
		}
		return false, s.sendStream(framed(payload))
	case "stream":
		return false, s.faultyStreams(a)
	case "alerts":
		return s.alerts(a)
	case "blast":
		return false, s.blast(a)
	case "raw":
		return false, s.raw(a)
	case "credit":
		return false, s.credit(a)
	case "expect":
		s.expect(a)
	case "sleep":
		time.Sleep(time.Duration(a.Ms) * time.Millisecond)
	case "close":
		return true, s.conn.CloseWithError(quic.ApplicationErrorCode(a.Code), a.Reason)
	case "hold", "silence":
		s.hold(a.Ms)
	default:
		return false, fmt.Errorf("unknown action %q", a.Do)
	}
	return false, nil
}

// readControl records what the client writes on its control stream, one line
// at a time; the first line is the authentication line.
func (s *session) readControl(st quic.Stream, authLine chan<- []byte) {
	var buf []byte
	chunk := make([]byte, 4096)
	first := true
	for {
		n, err := st.Read(chunk)
		buf = append(buf, chunk[:n]...)
		for {
			i := strings.IndexByte(string(buf), '\n')
			if i < 0 {
				break
			}
			line := append([]byte(nil), buf[:i]...)
			buf = buf[i+1:]
			if first {
				first = false
				s.rec.write(s.idx, "auth", textFields(line))
				authLine <- line
				continue
			}
			s.rec.write(s.idx, "control_line", textFields(line))
			select {
			case s.lines <- line:
			default:
			}
		}
		if err != nil {
			f := map[string]any{"error": err.Error()}
			if len(buf) > 0 {
				for k, v := range textFields(buf) {
					f["partial_"+k] = v
				}
			}
			s.rec.write(s.idx, "control_end", f)
			if first {
				close(authLine)
			}
			return
		}
	}
}

func (s *session) watchClose() {
	for {
		_, err := s.conn.AcceptUniStream(context.Background())
		if err == nil {
			s.rec.write(s.idx, "uni_stream", nil)
			continue
		}
		f := map[string]any{"error": err.Error()}
		var appErr *quic.ApplicationError
		if errors.As(err, &appErr) {
			f["remote"] = appErr.Remote
			f["app_code"] = uint64(appErr.ErrorCode)
			f["reason"] = appErr.ErrorMessage
		}
		var idle *quic.IdleTimeoutError
		if errors.As(err, &idle) {
			f["idle_timeout"] = true
		}
		s.rec.write(s.idx, "closed", f)
		return
	}
}

func (s *session) serve() {
	cs := s.conn.ConnectionState().TLS
	s.rec.write(s.idx, "connect", map[string]any{"remote": s.conn.RemoteAddr().String(),
		"alpn": cs.NegotiatedProtocol, "sni": cs.ServerName})
	go s.watchClose()

	st, err := s.conn.AcceptStream(s.conn.Context())
	if err != nil {
		return
	}
	authLine := make(chan []byte, 1)
	go s.readControl(st, authLine)
	if _, ok := <-authLine; !ok {
		return
	}
	if s.plan.AuthDelayMs > 0 {
		time.Sleep(time.Duration(s.plan.AuthDelayMs) * time.Millisecond)
	}
	switch s.plan.Auth {
	case "", "reply":
		var reply []byte
		switch {
		case s.plan.AuthReplyHex != nil:
			if reply, err = hex.DecodeString(*s.plan.AuthReplyHex); err != nil {
				s.rec.write(s.idx, "action_error", map[string]any{"do": "auth", "error": err.Error()})
				return
			}
		case s.plan.AuthReply != nil:
			reply = append([]byte(*s.plan.AuthReply), '\n')
		default:
			reply = []byte("{\"status\":\"ok\"}\n")
		}
		if _, err := st.Write(reply); err != nil {
			return
		}
	case "silent":
	case "finish":
		_ = st.Close()
	case "reset":
		st.CancelWrite(0)
	default:
		s.rec.write(s.idx, "action_error", map[string]any{"do": "auth", "error": "unknown auth mode " + s.plan.Auth})
	}

	for i := range s.plan.Actions {
		a := &s.plan.Actions[i]
		stop, err := s.run(a)
		if err != nil {
			s.rec.write(s.idx, "action_error", map[string]any{"do": a.Do, "error": err.Error()})
			return
		}
		if stop {
			return
		}
	}
	<-s.conn.Context().Done()
}

// A test that dies before stopping its server must not leave the server
// behind: end once the process that started us is gone.
func exitWithParent() {
	parent := os.Getppid()
	go func() {
		for {
			time.Sleep(500 * time.Millisecond)
			if os.Getppid() != parent {
				os.Exit(0)
			}
		}
	}()
}

func main() {
	exitWithParent()
	certFile := flag.String("cert", "", "server certificate (PEM)")
	keyFile := flag.String("key", "", "server key (PEM)")
	scriptFile := flag.String("script", "", "script file (JSON)")
	recordFile := flag.String("record", "", "record file (JSON lines)")
	port := flag.Int("port", 0, "UDP port on 127.0.0.1 (0: any free port)")
	flag.Parse()
	if *certFile == "" || *keyFile == "" || *recordFile == "" {
		fmt.Fprintln(os.Stderr, "quic_server: -cert, -key and -record are required")
		os.Exit(2)
	}

	var sc script
	if *scriptFile != "" {
		raw, err := os.ReadFile(*scriptFile)
		if err != nil {
			fmt.Fprintln(os.Stderr, "quic_server:", err)
			os.Exit(2)
		}
		dec := json.NewDecoder(strings.NewReader(string(raw)))
		dec.DisallowUnknownFields()
		if err := dec.Decode(&sc); err != nil {
			fmt.Fprintln(os.Stderr, "quic_server: bad script:", err)
			os.Exit(2)
		}
	}
	if sc.Threads > 0 {
		runtime.GOMAXPROCS(sc.Threads)
	}
	if len(sc.ALPN) == 0 {
		sc.ALPN = []string{"vornhale-alerts"}
	}
	idle := 5 * time.Minute
	if sc.IdleTimeoutMs > 0 {
		idle = time.Duration(sc.IdleTimeoutMs) * time.Millisecond
	}

	cert, err := tls.LoadX509KeyPair(*certFile, *keyFile)
	if err != nil {
		fmt.Fprintln(os.Stderr, "quic_server:", err)
		os.Exit(2)
	}
	f, err := os.OpenFile(*recordFile, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
	if err != nil {
		fmt.Fprintln(os.Stderr, "quic_server:", err)
		os.Exit(2)
	}
	rec := &recorder{f: f}

	tlsConf := &tls.Config{
		Certificates: []tls.Certificate{cert},
		NextProtos:   sc.ALPN,
		MinVersion:   tls.VersionTLS13,
	}
	// No keep-alives and no path-MTU probes: a silent script must put nothing
	// on the wire, so the client's own idle time-out is what ends it.
	quicConf := &quic.Config{
		Versions:                []quic.VersionNumber{quic.Version1},
		MaxIdleTimeout:          idle,
		DisablePathMTUDiscovery: true,
	}
	ln, err := quic.ListenAddr(net.JoinHostPort("127.0.0.1", strconv.Itoa(*port)), tlsConf, quicConf)
	if err != nil {
		fmt.Fprintln(os.Stderr, "quic_server:", err)
		os.Exit(1)
	}
	fmt.Printf("READY %d\n", ln.Addr().(*net.UDPAddr).Port)
	os.Stdout.Sync()

	for idx := 0; ; idx++ {
		conn, err := ln.Accept(context.Background())
		if err != nil {
			fmt.Fprintln(os.Stderr, "quic_server: accept:", err)
			os.Exit(1)
		}
		plan := connPlan{}
		if n := len(sc.Connections); n > 0 {
			if idx < n {
				plan = sc.Connections[idx]
			} else {
				plan = sc.Connections[n-1]
			}
		}
		s := &session{idx: idx, conn: conn, rec: rec, plan: plan, lines: make(chan []byte, 4096)}
		go s.serve()
	}
}
