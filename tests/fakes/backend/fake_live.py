"""The live voice relay of the fake backend: the WebSocket at GET /v1/live?conn=<key>[&label=...],
served by fake_backend.py on its own port, speaking the relay's messages from a scenario.

It cannot understand speech. It checks that the user's turn (the audio between activityStart and
activityEnd) is real 16 kHz audio above a level, and then acts on its script. The scenario's
"live" member:

    {"upgrades": [UPGRADE, ...],      the n-th upgrade takes the n-th (the last repeats);
                                      default: every upgrade is accepted
     "sessions": [SESSION, ...]}      the n-th accepted connection takes the n-th (the last repeats)

UPGRADE, the answer to one upgrade request:
    status     101 (default) accepts; any other status refuses with that status
    mark       false: the refusal lacks the backend's "x-lumo: 1" header (a network in between
               answered); default true
    headers    more headers of the refusal, {"Server": "Zscaler/6.2"}
    text, json the refusal's body
    delay_ms   a slow upgrade: the answer waits this long
    hold       a gate name: the answer waits until POST /_fake/release?gate=<name>
    hang       true: no answer at all
    drop       true: the socket closes without an answer

SESSION, what the relay does on one connection. Each trigger is a list whose n-th entry answers
the n-th time the trigger happens (nothing happens past its end); an entry is a list of ACTIONs:
    on_connect          right after the upgrade
    on_setup            the set-up message (default: [[{"setup_complete": {}}]])
    on_client_content   a clientContent message
    on_text             a realtimeInput text
    on_tool_response    a toolResponse
    turns               the user's turns, each ended by activityEnd; an entry is either a list of
                        ACTIONs or {"reply": [...], "if_silent": [...], "min_rms": 300,
                        "min_ms": 300}: "reply" runs when the turn held at least min_ms of 16 kHz
                        audio whose RMS (16-bit units) is at least min_rms, "if_silent" otherwise
                        (default: nothing, so the client waits for a reply that never comes)

ACTION (one frame or one step; frame actions also take "binary": true to go as a binary frame and
"fragment": n to go in fragments of n bytes):
    {"setup_complete": {}}
    {"heard": "text" | ["piece", ...]}     inputTranscription frames
    {"say": "text", "audio": "/a.wav" | "speak": true, "voice": "en-us", "chunk_ms": 200,
     "complete": true}                     outputTranscription pieces and 24 kHz inline audio
                                           (a WAV of any rate, or the text spoken by espeak-ng;
                                           sox resamples it), then generationComplete
    {"audio": "/a.wav", "chunk_ms": 200}    only the audio
    {"generation_complete": true}
    {"turn_complete": true, "usage": {...}} turnComplete, with usageMetadata when given
    {"interrupted": true}
    {"tool_call": {"name": n, "args": {...}, "id": i}}  or {"tool_calls": [...]}
    {"go_away": "10s"}                      goAway with that timeLeft (any JSON value)
    {"resumption": "handle"}                sessionResumptionUpdate
    {"usage": {...}}                        usageMetadata alone
    {"lumo": value}                         the relay's own message
    {"send": value}                         any JSON value, as compact text
    {"raw": "text"}                         the text as it is (need not be JSON)
    {"ping": "payload"}
    {"close": code | null, "reason": "..."} a close frame (null: without a code), then the socket
                                            closes once the client answers (or after 2 s)
    {"drop": true}                          the socket closes at once, no close frame
    {"hang": true}                          the relay goes silent: no more frames, no pongs; what
                                            the client sends is still recorded
    {"sleep_ms": n}
    {"hold": "gate"}                        waits until POST /_fake/release?gate=<name>

Controls (fake_backend.py routes /_fake/ here):
    GET  /_fake/live                    every connection: its path, query, headers (names in lower
                                        case), the upgrade
                                        status, every client message (audio summarised), the
                                        user's turns, pings and pongs, how it closed
    GET  /_fake/live/audio?conn=N&turn=T the 16 kHz PCM of one user turn, as received
    POST /_fake/live/send?conn=N        runs a JSON list of ACTIONs on connection N (default: the
                                        newest open one); 409 when N has closed, for nothing would
                                        run them
    POST /_fake/down?ms=N               the whole server is gone for N ms: its port refuses
                                        connections and open live sockets are dropped
"""
import base64
import hashlib
import json
import math
import os
import socket
import struct
import subprocess
import threading
import time
from urllib.parse import parse_qs, urlsplit

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_MESSAGE = 16 * 1024 * 1024
HANG_LIMIT_S = 300
CLOSE_WAIT_S = 2.0
AUDIO_MIME = "audio/pcm;rate=16000"
DEFAULT_MIN_RMS = 300
DEFAULT_MIN_MS = 300

OP_CONT, OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG = 0x0, 0x1, 0x2, 0x8, 0x9, 0xA


class ProtocolError(Exception):
    def __init__(self, code, text):
        super().__init__(text)
        self.code = code


def accept_key(key):
    return base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()


def frame_bytes(opcode, payload, fin=True):
    head = bytearray([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head.append(n)
    elif n < 65536:
        head.append(126)
        head += struct.pack("!H", n)
    else:
        head.append(127)
        head += struct.pack("!Q", n)
    return bytes(head) + payload


def pcm_rms(pcm):
    count = len(pcm) // 2
    if count == 0:
        return 0.0
    samples = struct.unpack(f"<{count}h", pcm[: count * 2])
    return math.sqrt(sum(s * s for s in samples) / count)


class Sounds:
    """24 kHz mono 16-bit PCM made with espeak-ng and sox, kept per text or file."""

    SOX_OUT = ["-r", "24000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", "-"]

    def __init__(self):
        self.cache = {}
        self.lock = threading.Lock()

    def pcm_of_wav(self, path):
        key = ("wav", path)
        with self.lock:
            if key not in self.cache:
                self.cache[key] = subprocess.run(["sox", "-D", path] + self.SOX_OUT, check=True,
                                                 capture_output=True).stdout
            return self.cache[key]

    def pcm_of_text(self, text, voice):
        key = ("speak", text, voice)
        with self.lock:
            if key not in self.cache:
                wav = subprocess.run(["espeak-ng", "-v", voice, "-s", "160", "--stdout", text], check=True,
                                     capture_output=True).stdout
                self.cache[key] = subprocess.run(["sox", "-D", "-t", "wav", "-"] + self.SOX_OUT, input=wav,
                                                 check=True, capture_output=True).stdout
            return self.cache[key]


class Turn:
    def __init__(self, start_index):
        self.start_index = start_index
        self.end_index = None
        self.pcm = bytearray()
        self.chunks = 0
        self.mime_ok = True

    def summary(self, index):
        seconds = len(self.pcm) / 2 / 16000
        return {"index": index, "start_message": self.start_index, "end_message": self.end_index,
                "chunks": self.chunks, "samples": len(self.pcm) // 2, "seconds": round(seconds, 3),
                "rms": round(pcm_rms(bytes(self.pcm)), 1), "mime_ok": self.mime_ok,
                "audio_ok": self.audio_ok(DEFAULT_MIN_RMS, DEFAULT_MIN_MS)}

    def audio_ok(self, min_rms, min_ms):
        return (self.mime_ok and len(self.pcm) // 2 >= min_ms * 16 and pcm_rms(bytes(self.pcm)) >= min_rms)


class Connection:
    """One accepted live socket: its reader (the handler's thread) records and triggers; its worker
    runs the actions in order, so a slow action never stops the recording."""

    def __init__(self, live, index, sock, rfile, session, request):
        self.live = live
        self.index = index
        self.sock = sock
        self.rfile = rfile
        self.session = session
        self.request = request
        self.write_lock = threading.Lock()
        self.state_lock = threading.Lock()
        self.messages = []
        self.turns = []
        self.open_turn = None
        self.counts = {}
        self.pings = 0
        self.pongs = 0
        self.sent = []
        self.closed = None
        self.errors = []
        self.hung = False
        self.closing = False
        self.finished = threading.Event()
        self.actions = []
        self.actions_ready = threading.Condition()
        self.worker = threading.Thread(target=self.work, daemon=True)

    # -- what the tests read

    def summary(self):
        with self.state_lock:
            return dict(self.request, index=self.index, open=not self.finished.is_set(),
                        messages=list(self.messages),
                        turns=[t.summary(i) for i, t in enumerate(self.turns)],
                        open_turn=self.open_turn is not None, pings=self.pings, pongs=self.pongs,
                        sent=list(self.sent), closed=self.closed, errors=list(self.errors))

    def turn_pcm(self, index):
        with self.state_lock:
            if 0 <= index < len(self.turns):
                return bytes(self.turns[index].pcm)
        return None

    # -- the socket

    def send_frame(self, opcode, payload, fragment=0):
        with self.write_lock:
            if self.hung and opcode != OP_CLOSE:
                return False
            try:
                if fragment and opcode in (OP_TEXT, OP_BINARY) and len(payload) > fragment:
                    pieces = [payload[i:i + fragment] for i in range(0, len(payload), fragment)]
                    for n, piece in enumerate(pieces):
                        self.sock.sendall(frame_bytes(opcode if n == 0 else OP_CONT, piece, n == len(pieces) - 1))
                else:
                    self.sock.sendall(frame_bytes(opcode, payload))
                return True
            except OSError:
                return False

    def send_close(self, code, reason):
        payload = b"" if code is None else struct.pack("!H", code) + reason.encode()
        with self.state_lock:
            if self.closing:
                return
            self.closing = True
            self.sent.append("close")
            if self.closed is None:
                self.closed = {"by": "server", "code": code, "reason": reason}
        self.send_frame(OP_CLOSE, payload)

    def drop(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read_exact(self, n):
        data = self.rfile.read(n)
        if data is None or len(data) < n:
            raise EOFError
        return data

    def read_frame(self):
        b0, b1 = self.read_exact(2)
        fin, rsv, opcode = b0 & 0x80, b0 & 0x70, b0 & 0x0F
        masked, n = b1 & 0x80, b1 & 0x7F
        if rsv:
            raise ProtocolError(1002, "reserved bits set")
        if not masked:
            raise ProtocolError(1002, "a client frame is not masked")
        if n == 126:
            n = struct.unpack("!H", self.read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self.read_exact(8))[0]
        if opcode >= 0x8 and (n > 125 or not fin):
            raise ProtocolError(1002, "a control frame is fragmented or too long")
        if n > MAX_MESSAGE:
            raise ProtocolError(1009, "frame too big")
        mask = self.read_exact(4)
        data = bytearray(self.read_exact(n))
        for i in range(n):
            data[i] ^= mask[i & 3]
        return bool(fin), opcode, bytes(data)

    def run(self):
        self.worker.start()
        trigger = self.session.get("on_connect")
        if trigger:
            self.queue(trigger[0])
        message, message_op = None, None
        try:
            while True:
                fin, opcode, data = self.read_frame()
                if opcode == OP_PING:
                    with self.state_lock:
                        self.pings += 1
                    self.send_frame(OP_PONG, data)
                elif opcode == OP_PONG:
                    with self.state_lock:
                        self.pongs += 1
                elif opcode == OP_CLOSE:
                    code = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else None
                    reason = data[2:].decode("utf-8", "replace")
                    with self.state_lock:
                        if self.closed is None:
                            self.closed = {"by": "client", "code": code, "reason": reason}
                        answered = self.closing
                    if not answered:
                        self.send_close(code, "")
                    break
                elif opcode in (OP_TEXT, OP_BINARY):
                    if message is not None:
                        raise ProtocolError(1002, "a new message inside a fragmented one")
                    message, message_op = bytearray(data), opcode
                    if fin:
                        self.take(message_op, bytes(message))
                        message = None
                elif opcode == OP_CONT:
                    if message is None:
                        raise ProtocolError(1002, "a continuation with no message")
                    message += data
                    if len(message) > MAX_MESSAGE:
                        raise ProtocolError(1009, "message too big")
                    if fin:
                        self.take(message_op, bytes(message))
                        message = None
                else:
                    raise ProtocolError(1002, f"unknown opcode {opcode}")
        except ProtocolError as error:
            with self.state_lock:
                self.errors.append(str(error))
            self.send_close(error.code, str(error))
        except (EOFError, OSError, ValueError):
            with self.state_lock:
                if self.closed is None:
                    self.closed = {"by": "client", "code": None, "reason": "the stream ended"}
        finally:
            self.finished.set()
            with self.actions_ready:
                self.actions_ready.notify_all()
            self.drop()

    # -- client messages

    def take(self, opcode, data):
        if opcode == OP_BINARY:
            self.record({"kind": "binary", "bytes": len(data)})
            return
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            raise ProtocolError(1007, "a text message is not UTF-8")
        try:
            value = json.loads(text)
        except ValueError:
            self.record({"kind": "not_json", "text": text[:2000]})
            return
        if not isinstance(value, dict) or len(value) != 1:
            self.record({"kind": "unknown", "text": text[:2000]})
            return
        (top, body), = value.items()
        if top == "setup":
            self.record({"kind": "setup", "text": text})
            self.fire("on_setup", [[{"setup_complete": {}}]])
        elif top == "clientContent":
            self.record({"kind": "clientContent", "text": text})
            self.fire("on_client_content")
        elif top == "toolResponse":
            self.record({"kind": "toolResponse", "text": text})
            self.fire("on_tool_response")
        elif top == "realtimeInput" and isinstance(body, dict) and len(body) == 1:
            (what, inner), = body.items()
            self.realtime(what, inner, text)
        else:
            self.record({"kind": "unknown", "text": text[:2000]})

    def realtime(self, what, inner, text):
        if what == "activityStart":
            index = self.record({"kind": "activityStart", "text": text})
            with self.state_lock:
                if self.open_turn is not None:
                    self.errors.append(f"activityStart at message {index} inside an open turn")
                self.open_turn = Turn(index)
        elif what == "activityEnd":
            index = self.record({"kind": "activityEnd", "text": text})
            with self.state_lock:
                turn, self.open_turn = self.open_turn, None
                if turn is None:
                    self.errors.append(f"activityEnd at message {index} with no turn open")
                    turn = Turn(index)
                turn.end_index = index
                self.turns.append(turn)
                number = len(self.turns) - 1
            self.end_turn(number, turn)
        elif what == "audio" and isinstance(inner, dict):
            mime = inner.get("mimeType")
            raw = inner.get("data")
            entry = {"kind": "audio", "mime": mime}
            try:
                pcm = base64.b64decode(raw if isinstance(raw, str) else "", validate=True)
                entry.update(bytes=len(pcm), rms=round(pcm_rms(pcm), 1))
            except ValueError:
                pcm = b""
                entry.update(bytes=0, bad_base64=True)
            keys = list(inner.keys())
            if keys != ["data", "mimeType"]:
                entry["keys"] = keys
            index = self.record(entry)
            with self.state_lock:
                if self.open_turn is None:
                    self.errors.append(f"audio at message {index} outside a turn")
                else:
                    self.open_turn.pcm += pcm
                    self.open_turn.chunks += 1
                    if mime != AUDIO_MIME or entry.get("bad_base64") or len(pcm) % 2:
                        self.open_turn.mime_ok = False
        elif what == "text":
            self.record({"kind": "text", "text": text})
            self.fire("on_text")
        else:
            self.record({"kind": "unknown", "text": text[:2000]})

    def record(self, entry):
        with self.state_lock:
            entry["at_ms"] = int(time.time() * 1000)
            self.messages.append(entry)
            return len(self.messages) - 1

    def fire(self, trigger, default=None):
        with self.state_lock:
            n = self.counts.get(trigger, 0)
            self.counts[trigger] = n + 1
        entries = self.session.get(trigger, default)
        if entries and n < len(entries):
            self.queue(entries[n])

    def end_turn(self, number, turn):
        entries = self.session.get("turns", [])
        if number >= len(entries):
            return
        entry = entries[number]
        if isinstance(entry, list):
            self.queue(entry)
            return
        ok = turn.audio_ok(entry.get("min_rms", DEFAULT_MIN_RMS), entry.get("min_ms", DEFAULT_MIN_MS))
        self.queue(entry.get("reply", []) if ok else entry.get("if_silent", []))

    # -- actions

    def queue(self, actions):
        with self.actions_ready:
            self.actions.append(list(actions))
            self.actions_ready.notify_all()

    def work(self):
        while True:
            with self.actions_ready:
                while not self.actions and not self.finished.is_set():
                    self.actions_ready.wait()
                if self.finished.is_set():
                    return
                actions = self.actions.pop(0)
            for action in actions:
                if self.finished.is_set() or self.hung:
                    break
                self.act(action)

    def send_json(self, value, action):
        data = json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode()
        kind = next(iter(value)) if isinstance(value, dict) and value else "value"
        with self.state_lock:
            self.sent.append(kind)
        self.send_frame(OP_BINARY if action.get("binary") else OP_TEXT, data, action.get("fragment", 0))

    def act(self, action):
        sounds = self.live.sounds
        if "setup_complete" in action:
            self.send_json({"setupComplete": action["setup_complete"] or {}}, action)
        elif "heard" in action:
            pieces = action["heard"] if isinstance(action["heard"], list) else [action["heard"]]
            for piece in pieces:
                self.send_json({"serverContent": {"inputTranscription": {"text": piece}}}, action)
        elif "say" in action:
            if "audio" in action:
                pcm = sounds.pcm_of_wav(action["audio"])
            elif action.get("speak"):
                pcm = sounds.pcm_of_text(action["say"], action.get("voice", "en-us"))
            else:
                pcm = b""
            self.say(action["say"], pcm, action)
            if action.get("complete", True):
                self.send_json({"serverContent": {"generationComplete": True}}, action)
        elif "audio" in action:
            self.say("", sounds.pcm_of_wav(action["audio"]), action)
        elif "generation_complete" in action:
            self.send_json({"serverContent": {"generationComplete": True}}, action)
        elif "turn_complete" in action:
            value = {"serverContent": {"turnComplete": True}}
            if "usage" in action:
                value["usageMetadata"] = action["usage"]
            self.send_json(value, action)
        elif "interrupted" in action:
            self.send_json({"serverContent": {"interrupted": True}}, action)
        elif "tool_call" in action or "tool_calls" in action:
            calls = action.get("tool_calls") or [action["tool_call"]]
            self.send_json({"toolCall": {"functionCalls": calls}}, action)
        elif "go_away" in action:
            self.send_json({"goAway": {"timeLeft": action["go_away"]}}, action)
        elif "resumption" in action:
            self.send_json({"sessionResumptionUpdate": {"newHandle": action["resumption"], "resumable": True}},
                           action)
        elif "usage" in action:
            self.send_json({"usageMetadata": action["usage"]}, action)
        elif "lumo" in action:
            self.send_json({"lumo": action["lumo"]}, action)
        elif "send" in action:
            self.send_json(action["send"], action)
        elif "raw" in action:
            with self.state_lock:
                self.sent.append("raw")
            self.send_frame(OP_BINARY if action.get("binary") else OP_TEXT, action["raw"].encode(),
                            action.get("fragment", 0))
        elif "ping" in action:
            self.send_frame(OP_PING, str(action["ping"]).encode()[:125])
        elif "close" in action:
            self.send_close(action["close"], action.get("reason", ""))
            if not self.finished.wait(CLOSE_WAIT_S):
                self.drop()
        elif "drop" in action:
            with self.state_lock:
                self.sent.append("drop")
                if self.closed is None:
                    self.closed = {"by": "server", "code": None, "reason": "dropped"}
            self.drop()
        elif "hang" in action:
            with self.state_lock:
                self.sent.append("hang")
            self.hung = True
        elif "sleep_ms" in action:
            self.finished.wait(action["sleep_ms"] / 1000)
        elif "hold" in action:
            self.live.fake.gate(action["hold"]).wait(HANG_LIMIT_S)
        else:
            with self.state_lock:
                self.errors.append(f"unknown action {json.dumps(action)}")

    def say(self, text, pcm, action):
        """The reply as the model streams it: audio chunks with the transcript's pieces between."""
        chunk = max(2, int(action.get("chunk_ms", 200)) * 24 * 2)
        chunks = [pcm[i:i + chunk] for i in range(0, len(pcm), chunk)]
        words = text.split(" ") if text else []
        pieces = max(1, min(len(words), len(chunks) or 1)) if words else 0
        per_piece = math.ceil(len(words) / pieces) if pieces else 0
        texts = [" ".join(words[i:i + per_piece]) + (" " if i + per_piece < len(words) else "")
                 for i in range(0, len(words), per_piece)] if per_piece else []
        steps = max(len(chunks), len(texts))
        for i in range(steps):
            if i < len(texts):
                self.send_json({"serverContent": {"outputTranscription": {"text": texts[i]}}}, action)
            if i < len(chunks):
                data = base64.b64encode(chunks[i]).decode()
                self.send_json({"serverContent": {"modelTurn": {"parts": [
                    {"inlineData": {"mimeType": "audio/pcm;rate=24000", "data": data}}]}}}, action)
            if action.get("pace"):
                self.finished.wait(len(chunks[i]) / 48000 if i < len(chunks) else 0)


class Live:
    """Every live socket of the fake, and the scenario's answers to them."""

    def __init__(self, fake, scenario):
        self.fake = fake
        self.upgrades = list(scenario.get("upgrades", [])) or [{"status": 101}]
        self.sessions = list(scenario.get("sessions", [])) or [{}]
        self.upgrade_count = 0
        self.connections = []
        self.attempts = []
        self.lock = threading.Lock()
        self.sounds = Sounds()
        self.prepare(scenario)

    def prepare(self, value):
        """Makes the scenario's spoken replies ahead, so the first reply is not late."""
        if isinstance(value, dict):
            if "say" in value and value.get("speak") and "audio" not in value:
                self.sounds.pcm_of_text(value["say"], value.get("voice", "en-us"))
            for inner in value.values():
                self.prepare(inner)
        elif isinstance(value, list):
            for inner in value:
                self.prepare(inner)

    def next_upgrade(self):
        with self.lock:
            reply = self.upgrades[min(self.upgrade_count, len(self.upgrades) - 1)]
            self.upgrade_count += 1
            return reply

    def serve(self, handler):
        """Answers an upgrade request on the handler's connection, and runs the socket if accepted."""
        url = urlsplit(handler.path)
        headers = {name.lower(): value for name, value in handler.headers.items()}
        request = {"path": handler.path, "query": {k: v[0] for k, v in parse_qs(url.query).items()},
                   "headers": headers}
        reply = self.next_upgrade()
        attempt = dict(request, status=reply.get("status", 101))
        with self.lock:
            self.attempts.append(attempt)
        handler.close_connection = True
        if "hold" in reply:
            self.fake.gate(reply["hold"]).wait(HANG_LIMIT_S)
        if "delay_ms" in reply:
            time.sleep(reply["delay_ms"] / 1000)
        if reply.get("hang"):
            threading.Event().wait(HANG_LIMIT_S)
            return
        if reply.get("drop"):
            attempt["status"] = None
            return
        status = reply.get("status", 101)
        key = handler.headers.get("Sec-WebSocket-Key")
        if status == 101 and (not key or "websocket" not in handler.headers.get("Upgrade", "").lower()):
            status = 400
            attempt["status"] = 400
            reply = {"text": "not a WebSocket upgrade"}
        if status != 101:
            return self.refuse(handler, status, reply)
        # Recorded before the answer, so that a client that has its socket finds it in the record.
        with self.lock:
            index = len(self.connections)
            session = self.sessions[min(index, len(self.sessions) - 1)]
            connection = Connection(self, index, handler.connection, handler.rfile, session, request)
            self.connections.append(connection)
        handler.wfile.write(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             f"Sec-WebSocket-Accept: {accept_key(key)}\r\n\r\n").encode())
        handler.wfile.flush()
        connection.run()

    def refuse(self, handler, status, reply):
        if "json" in reply:
            body = json.dumps(reply["json"]).encode()
        else:
            body = reply.get("text", "").encode()
        handler.send_response_only(status)
        if reply.get("mark", True):
            handler.send_header("x-lumo", "1")
        for name, value in reply.get("headers", {}).items():
            handler.send_header(name, value)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.wfile.write(body)

    # -- controls

    def control(self, method, url, body):
        """A /_fake/live... control: (status, content type, payload)."""
        query = parse_qs(url.query)
        if method == "GET" and url.path == "/_fake/live":
            with self.lock:
                connections = list(self.connections)
                attempts = list(self.attempts)
            return 200, "application/json", json.dumps(
                {"upgrades": attempts, "connections": [c.summary() for c in connections]}).encode()
        if method == "GET" and url.path == "/_fake/live/audio":
            connection = self.connection(query)
            pcm = connection.turn_pcm(int(query.get("turn", ["0"])[0])) if connection else None
            if pcm is None:
                return 404, "application/json", b'{"message":"no such turn"}'
            return 200, "application/octet-stream", pcm
        if method == "POST" and url.path == "/_fake/live/send":
            connection = self.connection(query)
            if connection is None:
                return 404, "application/json", b'{"message":"no such connection"}'
            if connection.finished.is_set():
                return 409, "application/json", json.dumps(
                    {"message": f"connection {connection.index} has closed", "closed": connection.closed}).encode()
            try:
                actions = json.loads(body or "[]")
            except ValueError:
                return 400, "application/json", b'{"message":"the body is not JSON"}'
            connection.queue(actions if isinstance(actions, list) else [actions])
            return 200, "application/json", b"{}"
        return 404, "application/json", b'{"message":"no such control"}'

    def connection(self, query):
        with self.lock:
            if "conn" in query:
                index = int(query["conn"][0])
                return self.connections[index] if 0 <= index < len(self.connections) else None
            for connection in reversed(self.connections):
                if not connection.finished.is_set():
                    return connection
            return None

    def drop_all(self):
        with self.lock:
            connections = list(self.connections)
        for connection in connections:
            with connection.state_lock:
                if connection.closed is None:
                    connection.closed = {"by": "server", "code": None, "reason": "network down"}
            connection.drop()
