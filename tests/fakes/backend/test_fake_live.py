#!/usr/bin/env python3
"""The fake live relay (fake_live.py, served by fake_backend.py) against a small WebSocket client of
this file's own: the upgrade and its refusals, the set-up and its answer, the user's turn judged by
its audio, spoken replies, tool calls and their answers, close codes, framing (masking,
fragments, ping and pong), a relay that hangs, and a server that goes away and comes back."""
import base64
import hashlib
import json
import math
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP = '{"setup":{"model":"models/gemini-3.8-live"}}'


def compact(value):
    return json.dumps(value, separators=(",", ":"))


OPEN_SOCKETS = []


class Client:
    """A WebSocket client: masks what it sends, reads the server's frames one by one."""

    def __init__(self, port, path="/v1/live?conn=chat-1&label=Fix%20it", token="at-1", timeout=10, extra=""):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        OPEN_SOCKETS.append(self.sock)
        key = base64.b64encode(os.urandom(16)).decode()
        self.key = key
        auth = f"authorization: Bearer {token}\r\n" if token else ""
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                           f"{auth}{extra}\r\n").encode())
        self.buffer = b""
        head = self.read_until(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        self.status = int(lines[0].split(" ")[1])
        self.headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                self.headers[name.strip().lower()] = value.strip()
        self.body = b""
        if self.status == 101:
            expected = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            assert self.headers.get("sec-websocket-accept") == expected.decode(), "the upgrade's accept key"
        if self.status != 101:
            self.body = self.read_exact(int(self.headers.get("content-length", "0")))

    def read_until(self, marker):
        while marker not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buffer += data
        at = self.buffer.index(marker) + len(marker)
        head, self.buffer = self.buffer[:at], self.buffer[at:]
        return head

    def read_exact(self, n):
        while len(self.buffer) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError
            self.buffer += data
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def send_frame(self, opcode, payload, fin=True, mask=True):
        head = bytearray([(0x80 if fin else 0) | opcode])
        n = len(payload)
        flag = 0x80 if mask else 0
        if n < 126:
            head.append(flag | n)
        elif n < 65536:
            head.append(flag | 126)
            head += struct.pack("!H", n)
        else:
            head.append(flag | 127)
            head += struct.pack("!Q", n)
        if mask:
            key = os.urandom(4)
            head += key
            payload = bytes(b ^ key[i & 3] for i, b in enumerate(payload))
        self.sock.sendall(bytes(head) + payload)

    def send(self, value):
        self.send_frame(0x1, (value if isinstance(value, str) else compact(value)).encode())

    def frame(self):
        b0, b1 = self.read_exact(2)
        self.assert_unmasked = not (b1 & 0x80)
        n = b1 & 0x7F
        if n == 126:
            n = struct.unpack("!H", self.read_exact(2))[0]
        elif n == 127:
            n = struct.unpack("!Q", self.read_exact(8))[0]
        return bool(b0 & 0x80), b0 & 0x0F, self.read_exact(n)

    def message(self):
        """The next data message (fragments joined) as (opcode, bytes); control frames as they come."""
        fin, opcode, data = self.frame()
        if opcode >= 0x8:
            return opcode, data
        while not fin:
            fin, _, more = self.frame()
            data += more
        return opcode, data

    def json(self):
        opcode, data = self.message()
        assert opcode in (0x1, 0x2), f"frame {opcode} {data!r}"
        return json.loads(data)

    def close(self, code=1000, reason=""):
        self.send_frame(0x8, struct.pack("!H", code) + reason.encode())

    def speak(self, pcm, chunk=640):
        self.send({"realtimeInput": {"activityStart": {}}})
        for i in range(0, len(pcm), chunk):
            self.send({"realtimeInput": {"audio": {"data": base64.b64encode(pcm[i:i + chunk]).decode(),
                                                   "mimeType": "audio/pcm;rate=16000"}}})
        self.send({"realtimeInput": {"activityEnd": {}}})


def tone(seconds, amplitude=8000, rate=16000):
    n = int(seconds * rate)
    return struct.pack(f"<{n}h", *(int(amplitude * math.sin(2 * math.pi * 220 * i / rate)) for i in range(n)))


def speech_wav(folder, text, rate):
    raw = os.path.join(folder, "speech-raw.wav")
    out = os.path.join(folder, f"speech-{rate}.wav")
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "160", "-w", raw, text], check=True, capture_output=True)
    subprocess.run(["sox", raw, "-r", str(rate), "-c", "1", "-b", "16", out], check=True, capture_output=True)
    return out


def wav_pcm(path):
    return subprocess.run(["sox", path, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-"],
                          check=True, capture_output=True).stdout


class FakeLiveTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.process = None

    def tearDown(self):
        while OPEN_SOCKETS:
            OPEN_SOCKETS.pop().close()
        self.stop()
        self.folder.cleanup()

    def stop(self):
        if self.process:
            self.process.kill()
            self.process.wait()
            self.process.stdout.close()
            self.process = None

    def start(self, live, routes=None, port=0):
        path = os.path.join(self.folder.name, "scenario.json")
        with open(path, "w") as f:
            json.dump({"routes": routes or {}, "live": live}, f)
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "fake_backend.py"), path,
                                         "--port", str(port)], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        self.assertTrue(line.startswith("port "), line)
        self.port = int(line.split()[1])

    def control(self, method, path, body=None):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", method=method,
                                         data=None if body is None else compact(body).encode())
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read()

    def live(self):
        return json.loads(self.control("GET", "/_fake/live"))

    def wait_for(self, done, limit=10):
        give_up = time.monotonic() + limit
        while time.monotonic() < give_up:
            value = done(self.live())
            if value:
                return value
            time.sleep(0.01)
        self.fail(f"not seen in time: {json.dumps(self.live())[:2000]}")

    def test_the_accept_key_is_the_one_of_the_websocket_standard(self):
        sys.path.insert(0, HERE)
        import fake_live
        self.assertEqual(fake_live.accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")

    def test_the_setup_is_answered_and_every_message_is_recorded_as_it_came(self):
        self.start({})
        client = Client(self.port)
        self.assertEqual(client.status, 101)
        client.send(SETUP)
        self.assertEqual(client.json(), {"setupComplete": {}})
        history = {"clientContent": {"turns": [{"role": "user", "parts": [{"text": "earlier"}]}],
                                     "turnComplete": False}}
        client.send(history)
        client.send({"realtimeInput": {"text": "a note"}})
        client.send("not json at all")
        client.send({"somethingElse": {}})
        client.close(1000, "bye")
        opcode, data = client.message()
        self.assertEqual(opcode, 0x8)
        self.assertEqual(struct.unpack("!H", data[:2])[0], 1000, "the close is answered with its code")
        seen = self.wait_for(lambda live: not live["connections"][0]["open"] and live)
        connection = seen["connections"][0]
        self.assertEqual(connection["query"], {"conn": "chat-1", "label": "Fix it"})
        self.assertEqual(connection["headers"]["authorization"], "Bearer at-1")
        self.assertEqual([m["kind"] for m in connection["messages"]],
                         ["setup", "clientContent", "text", "not_json", "unknown"])
        self.assertEqual(connection["messages"][0]["text"], SETUP, "kept byte for byte")
        self.assertEqual(connection["messages"][1]["text"], compact(history))
        self.assertEqual(connection["closed"], {"by": "client", "code": 1000, "reason": "bye"})
        self.assertEqual(connection["sent"], ["setupComplete", "close"])
        self.assertEqual(seen["upgrades"][0]["status"], 101)

    def test_a_turn_of_real_speech_gets_the_spoken_reply_and_a_silent_one_gets_nothing(self):
        speech = wav_pcm(speech_wav(self.folder.name, "Please run the tests in the project.", 16000))
        reply_wav = speech_wav(self.folder.name, "Sure, I will ask the agent to run them.", 22050)
        turn = {"reply": [{"heard": ["Please run ", "the tests."]},
                          {"say": "Sure, I will ask the agent to run them.", "audio": reply_wav},
                          {"turn_complete": True, "usage": {"totalTokenCount": 12}}],
                "if_silent": [{"send": {"lumo": {"silent": True}}}]}
        self.start({"sessions": [{"turns": [turn, turn]}]})
        client = Client(self.port)
        client.send(SETUP)
        client.json()
        client.speak(speech)
        frames = []
        while True:
            frame = client.json()
            frames.append(frame)
            if frame.get("serverContent", {}).get("turnComplete"):
                break
        heard = "".join(f["serverContent"]["inputTranscription"]["text"] for f in frames
                        if "inputTranscription" in f.get("serverContent", {}))
        said = "".join(f["serverContent"]["outputTranscription"]["text"] for f in frames
                       if "outputTranscription" in f.get("serverContent", {}))
        self.assertEqual(heard, "Please run the tests.")
        self.assertEqual(said, "Sure, I will ask the agent to run them.")
        audio = b"".join(base64.b64decode(p["inlineData"]["data"]) for f in frames
                         for p in f.get("serverContent", {}).get("modelTurn", {}).get("parts", []))
        expected = subprocess.run(["sox", "-D", reply_wav, "-r", "24000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                   "-t", "raw", "-"], check=True, capture_output=True).stdout
        self.assertEqual(audio, expected, "the reply's audio is the WAV at 24 kHz")
        self.assertEqual(frames[-1]["usageMetadata"], {"totalTokenCount": 12})
        self.assertTrue(any(f.get("serverContent", {}).get("generationComplete") for f in frames))
        # Silence of the same length: no reply, the other branch.
        client.speak(b"\0" * len(speech))
        self.assertEqual(client.json(), {"lumo": {"silent": True}})
        connection = self.live()["connections"][0]
        first, second = connection["turns"]
        self.assertTrue(first["audio_ok"])
        self.assertGreater(first["rms"], 300)
        self.assertAlmostEqual(first["seconds"], len(speech) / 32000, places=2)
        self.assertFalse(second["audio_ok"])
        self.assertEqual(second["rms"], 0)
        self.assertEqual(self.control("GET", "/_fake/live/audio?conn=0&turn=0"), speech, "kept as it came")

    def test_audio_outside_16k_or_not_base64_fails_the_turn(self):
        self.start({"sessions": [{"turns": [{"reply": [{"send": {"ok": 1}}], "if_silent": [{"send": {"ok": 0}}]}] * 2}]})
        client = Client(self.port)
        client.send(SETUP)
        client.json()
        pcm = tone(1.0)
        client.send({"realtimeInput": {"activityStart": {}}})
        client.send({"realtimeInput": {"audio": {"data": base64.b64encode(pcm).decode(),
                                                 "mimeType": "audio/pcm;rate=24000"}}})
        client.send({"realtimeInput": {"activityEnd": {}}})
        self.assertEqual(client.json(), {"ok": 0}, "the wrong rate is not the user's 16 kHz speech")
        client.send({"realtimeInput": {"activityStart": {}}})
        client.send({"realtimeInput": {"audio": {"data": "!!!", "mimeType": "audio/pcm;rate=16000"}}})
        client.send({"realtimeInput": {"audio": {"data": base64.b64encode(pcm).decode(),
                                                 "mimeType": "audio/pcm;rate=16000"}}})
        client.send({"realtimeInput": {"activityEnd": {}}})
        self.assertEqual(client.json(), {"ok": 0})
        messages = self.live()["connections"][0]["messages"]
        self.assertTrue(any(m.get("bad_base64") for m in messages))

    def test_a_tool_call_waits_for_its_answer_and_the_answer_leads_on(self):
        self.start({"sessions": [{
            "turns": [[{"heard": "Run the tests."},
                       {"tool_call": {"name": "send_claude", "args": {"task": "run the tests"}, "id": "call-1"}}]],
            "on_tool_response": [[{"say": "Sent.", "speak": True}, {"turn_complete": True}]]}]})
        client = Client(self.port)
        client.send(SETUP)
        client.json()
        client.speak(tone(0.5))
        self.assertEqual(client.json()["serverContent"]["inputTranscription"]["text"], "Run the tests.")
        self.assertEqual(client.json(), {"toolCall": {"functionCalls": [
            {"name": "send_claude", "args": {"task": "run the tests"}, "id": "call-1"}]}})
        answer = {"toolResponse": {"functionResponses": [{"id": "call-1", "name": "send_claude",
                                                          "response": {"result": "sent"}}]}}
        client.send(answer)
        frames = [client.json()]
        while not frames[-1].get("serverContent", {}).get("turnComplete"):
            frames.append(client.json())
        samples = sum(len(base64.b64decode(p["inlineData"]["data"])) for f in frames
                      for p in f.get("serverContent", {}).get("modelTurn", {}).get("parts", []))
        self.assertGreater(samples, 24000, "espeak-ng said it at 24 kHz")
        connection = self.live()["connections"][0]
        self.assertEqual(connection["messages"][-1]["text"], compact(answer))

    def test_upgrade_refusals_marked_unmarked_slow_and_dropped(self):
        self.start({"upgrades": [{"status": 401}, {"status": 403, "mark": False,
                                                   "headers": {"Server": "Zscaler/6.2"},
                                                   "text": "<html>Blocked by your organisation</html>"},
                                 {"status": 503, "json": {"message": "busy"}}, {"drop": True},
                                 {"delay_ms": 300}]})
        first = Client(self.port)
        self.assertEqual((first.status, first.headers.get("x-lumo")), (401, "1"))
        blocked = Client(self.port)
        self.assertEqual(blocked.status, 403)
        self.assertNotIn("x-lumo", blocked.headers)
        self.assertEqual(blocked.headers["server"], "Zscaler/6.2")
        self.assertEqual(blocked.body, b"<html>Blocked by your organisation</html>")
        busy = Client(self.port)
        self.assertEqual((busy.status, busy.body), (503, b'{"message": "busy"}'))
        with self.assertRaises((EOFError, ConnectionResetError)):
            Client(self.port)
        began = time.monotonic()
        slow = Client(self.port)
        self.assertEqual(slow.status, 101)
        self.assertGreaterEqual(time.monotonic() - began, 0.3)
        self.assertEqual([u["status"] for u in self.live()["upgrades"]], [401, 403, 503, None, 101])

    def test_a_hanging_upgrade_answers_only_once_released(self):
        self.start({"upgrades": [{"hold": "up"}]})
        with self.assertRaises(socket.timeout):
            Client(self.port, timeout=0.3)
        self.control("POST", "/_fake/release?gate=up")
        self.assertEqual(Client(self.port).status, 101)

    def test_close_codes_and_a_close_without_code(self):
        for code, reason in [(1000, ""), (1001, "going away"), (1008, "GoAway: session ends"), (4400, "bad setup"),
                             (4503, "unavailable"), (1011, "Internal error occurred"), (None, "")]:
            with self.subTest(code=code):
                self.start({"sessions": [{"on_setup": [[{"close": code, "reason": reason}]]}]})
                client = Client(self.port)
                client.send(SETUP)
                opcode, data = client.message()
                self.assertEqual(opcode, 0x8)
                if code is None:
                    self.assertEqual(data, b"")
                else:
                    self.assertEqual(struct.unpack("!H", data[:2])[0], code)
                    self.assertEqual(data[2:].decode(), reason)
                client.close(code or 1000)
                closed = self.wait_for(lambda live: not live["connections"][0]["open"] and live)
                self.assertEqual(closed["connections"][0]["closed"], {"by": "server", "code": code, "reason": reason})
                self.stop()

    def test_framing_fragments_binary_ping_and_an_unmasked_frame(self):
        self.start({"sessions": [{"on_setup": [[{"setup_complete": {}, "fragment": 5},
                                                {"send": {"serverContent": {"turnComplete": True}}, "binary": True},
                                                {"ping": "are you there"}]]}]})
        client = Client(self.port)
        # The set-up in three fragments.
        data = SETUP.encode()
        client.send_frame(0x1, data[:10], fin=False)
        client.send_frame(0x9, b"ping-in-between")
        client.send_frame(0x0, data[10:20], fin=False)
        client.send_frame(0x0, data[20:])
        self.assertEqual(client.message(), (0xA, b"ping-in-between"), "a ping between fragments is answered")
        fin, opcode, first = client.frame()
        self.assertEqual((fin, opcode, first), (False, 0x1, b'{"set'))
        self.assertTrue(client.assert_unmasked, "the server does not mask")
        rest = b""
        while True:
            fin, opcode, piece = client.frame()
            self.assertEqual(opcode, 0x0)
            rest += piece
            if fin:
                break
        self.assertEqual(json.loads(first + rest), {"setupComplete": {}})
        self.assertEqual(client.message(), (0x2, b'{"serverContent":{"turnComplete":true}}'))
        self.assertEqual(client.message(), (0x9, b"are you there"))
        client.send_frame(0xA, b"are you there")
        client.send_frame(0x1, b'{"realtimeInput":{"text":"x"}}', mask=False)
        opcode, data = client.message()
        self.assertEqual((opcode, struct.unpack("!H", data[:2])[0]), (0x8, 1002))
        connection = self.wait_for(lambda live: not live["connections"][0]["open"] and live)["connections"][0]
        self.assertEqual(connection["messages"][0]["text"], SETUP)
        self.assertEqual((connection["pings"], connection["pongs"]), (1, 1))
        self.assertEqual(connection["errors"], ["a client frame is not masked"])

    def test_a_hung_relay_is_silent_but_still_records(self):
        self.start({"sessions": [{"on_setup": [[{"setup_complete": {}}, {"hang": True}, {"send": {"late": 1}}]],
                                  "turns": [[{"send": {"never": 1}}]]}]})
        client = Client(self.port, timeout=0.5)
        client.send(SETUP)
        self.assertEqual(client.json(), {"setupComplete": {}})
        client.speak(tone(0.5))
        client.send_frame(0x9, b"hello?")
        with self.assertRaises(socket.timeout):
            client.message()
        connection = self.wait_for(lambda live: len(live["connections"][0]["turns"]) == 1 and live)["connections"][0]
        self.assertEqual(connection["sent"], ["setupComplete", "hang"])
        self.assertEqual(connection["pings"], 1)

    def test_the_test_sends_frames_itself_and_a_drop_ends_the_socket(self):
        self.start({})
        client = Client(self.port)
        client.send(SETUP)
        client.json()
        self.control("POST", "/_fake/live/send", [{"go_away": "10s"}, {"resumption": "h-2"}, {"lumo": {"n": 1}},
                                                  {"raw": "{not json"}, {"interrupted": True}, {"drop": True}])
        self.assertEqual(client.json(), {"goAway": {"timeLeft": "10s"}})
        self.assertEqual(client.json(), {"sessionResumptionUpdate": {"newHandle": "h-2", "resumable": True}})
        self.assertEqual(client.json(), {"lumo": {"n": 1}})
        self.assertEqual(client.message(), (0x1, b"{not json"))
        self.assertEqual(client.json(), {"serverContent": {"interrupted": True}})
        with self.assertRaises((EOFError, ConnectionResetError)):
            client.message()
        # Actions for the closed connection are refused: nothing would run them.
        self.wait_for(lambda live: not live["connections"][0]["open"])
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.control("POST", "/_fake/live/send?conn=0", [{"lumo": {"n": 2}}])
        self.assertEqual(refused.exception.code, 409)

    def test_the_server_goes_away_and_comes_back_on_its_port(self):
        self.start({})
        client = Client(self.port)
        client.send(SETUP)
        client.json()
        self.control("POST", "/_fake/down?ms=400")
        with self.assertRaises((EOFError, ConnectionResetError)):
            client.message()
        time.sleep(0.1)  # the fake's loop closes its port within 10 ms of the control
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
        give_up = time.monotonic() + 5
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/health", timeout=1) as answer:
                    status = answer.status
                break
            except OSError:
                self.assertLess(time.monotonic(), give_up)
                time.sleep(0.02)
        self.assertEqual(status, 204)
        self.assertEqual(Client(self.port).status, 101)
        self.assertEqual(len(self.live()["connections"]), 2, "what it recorded before is kept")


if __name__ == "__main__":
    unittest.main()
