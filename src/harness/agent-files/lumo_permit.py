#!/usr/bin/env python3
"""lumo_permit: Lumo's MCP server, started by Lumo: JSON-RPC 2.0 on standard input and output,
one message a line. Without --tools it offers `permit`, the permission prompt tool; with --tools
the six helper actions, each run by its script beside this one. Not for running by hand.
"""

import json
import os
import queue
import re
import subprocess
import sys
import threading

# The channel module beside this script, wherever it is run from; no bytecode cache is left in
# the helper tools folder, which holds only Lumo's own files.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lumo_channel import (out, env_text, session_name, send, caller_gone_check, remove, wait_for_answer,
                          stop_on_terminate)


LINE_LIMIT = 16 * 1024 * 1024  # bytes a message may take, line feed not counted

class TopLevelId:
    """Follows a JSON text piece by piece, keeping nothing but the raw text of the top-level
    object's "id" member: a message too long to keep whole can still be answered by its id. A
    JSON-RPC client writes the id anywhere in the object, often after the parameters."""

    SPECIAL = re.compile(rb'[\\"{}\[\],:]')
    MAX_ID = 256

    def __init__(self):
        self.depth, self.in_string, self.escape, self.spot = 0, False, False, None
        self.key, self.key_from = b"", None  # the key being read at depth 1, from where in this piece
        self.value, self.value_from = None, None  # the id's text while it is read
        self.id = None

    def keep(self, piece):
        if len(self.value) <= self.MAX_ID:
            self.value += piece[: self.MAX_ID + 1]

    def feed(self, data):
        skip = 0 if self.escape else -1  # the piece's first byte is escaped
        self.escape = False
        if self.key_from is not None:
            self.key_from = 0
        if self.value is not None:
            self.value_from = 0
        for match in self.SPECIAL.finditer(data):
            at = match.start()
            if at == skip:
                continue
            c = data[at : at + 1]
            if self.in_string:
                if c == b"\\":
                    if at + 1 == len(data):
                        self.escape = True
                    else:
                        skip = at + 1
                elif c == b'"':
                    self.in_string = False
                    if self.key_from is not None:
                        self.key = (self.key + data[self.key_from : at])[:9]
                        self.key_from, self.spot = None, "after-key"
                continue
            if self.depth == 1 and self.spot == "value" and c in (b",", b"}"):
                if self.value is not None:
                    self.keep(data[self.value_from : at])
                    if len(self.value) <= self.MAX_ID:
                        self.id = self.value.strip()
                    self.value = None
                if c == b",":
                    self.spot = "before-key"
                    continue
            if c == b'"':
                self.in_string = True
                if self.depth == 1 and self.spot == "before-key":
                    self.spot, self.key, self.key_from = "key", b"", at + 1
            elif c == b":":
                if self.depth == 1 and self.spot == "after-key":
                    self.spot = "value"
                    if self.key == b"id":
                        self.value, self.value_from = b"", at + 1
            elif c in (b"{", b"["):
                if self.depth == 0:
                    self.spot = "before-key" if c == b"{" else None
                self.depth += 1
            elif c in (b"}", b"]"):
                self.depth = max(0, self.depth - 1)
        if self.key_from is not None:
            self.key = (self.key + data[self.key_from :])[:9]
        if self.value is not None:
            self.keep(data[self.value_from :])


class Dropped:
    """A line over the limit, with the id of the message it held when one was read."""

    def __init__(self, ident):
        self.ident = ident


ANNOTATIONS = {"readOnlyHint": False, "destructiveHint": False, "openWorldHint": False, "idempotentHint": False}


def schema(properties, required=None):
    result = {"type": "object", "properties": properties}
    if required is not None:
        result["required"] = required
    return result


def tool(name, description, input_schema):
    return {"name": name, "annotations": dict(ANNOTATIONS), "description": description, "inputSchema": input_schema}


PERMIT_TOOL = {
    "name": "permit",
    "description": "Ask the Lumo user to allow or deny a tool call (permission prompt).",
    "inputSchema": schema({"tool_name": {"type": "string"}, "input": {"type": "object"},
                           "tool_use_id": {"type": "string"}}, ["tool_name", "input"]),
}

ACTION_TOOLS = [
    tool("ask", "Ask the Lumo user a question with options and wait for the answer. Use instead of guessing.",
         schema({"questions": {"type": "array", "items": {"type": "object"},
                               "description": "Each: {question, header, options:[{label, description?}], "
                                              "multiSelect?}"}}, ["questions"])),
    tool("report", "Tell the Lumo user something now without stopping. kind: blocked | result (spoken) | "
                   "progress (shown only).",
         schema({"kind": {"type": "string", "enum": ["blocked", "result", "progress"]},
                 "text": {"type": "string"}}, ["kind", "text"])),
    tool("tasks", "Keep the session's task list. command: plan|add (steps = titles), start|done (step = number), "
                  "list.",
         schema({"command": {"type": "string", "enum": ["plan", "add", "start", "done", "list"]},
                 "steps": {"type": "array", "items": {"type": "string"}},
                 "step": {"type": "string"}}, ["command"])),
    tool("screenshot", "Capture the user's screen; returns image paths to read.", schema({})),
    tool("loop", "Repeat a prompt in this chat on a schedule — Lumo runs it after your turn ends. action: start "
                 "(every = 1m..7d, e.g. 10m / 1h; prompt; times = optional count) | stop | list.",
         schema({"action": {"type": "string", "enum": ["start", "stop", "list"]}, "every": {"type": "string"},
                 "prompt": {"type": "string"}, "times": {"type": "integer"}}, ["action"])),
    tool("handoff", "Chained tasks only (Lumo's message named you a step of a chain): your step is finished — "
                    "status done (with a note for the next step), blocked, or problems (found something the user "
                    "must decide on). Then end your turn; Lumo starts the next step.",
         schema({"chain": {"type": "string"}, "status": {"type": "string", "enum": ["done", "blocked", "problems"]},
                 "note": {"type": "string"}}, ["chain", "status", "note"])),
]


def compact(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def truthy(value):
    """null, false, 0, "", [] and {} count as not given."""
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return value != 0
    return value is not None and value != "" and value != [] and value != {}


def text_of(value):
    return value if isinstance(value, str) else compact(value)


def arg_text(arguments, name, fallback):
    if not isinstance(arguments, dict) or name not in arguments:
        return fallback
    value = arguments[name]
    if value is None:
        return "None"
    if isinstance(value, bool):
        return "True" if value else "False"
    return text_of(value)


def script_call(name, arguments):
    """The script and arguments a tools/call runs; None for an unknown tool."""
    if name == "ask":
        questions = arguments.get("questions") if isinstance(arguments, dict) else None
        return "lumo_ask.py", [compact({"questions": questions if truthy(questions) else []})]
    if name == "report":
        return "lumo_report.py", [arg_text(arguments, "kind", "result"), arg_text(arguments, "text", "")]
    if name == "tasks":
        command = arg_text(arguments, "command", "list")
        if command in ("add", "plan"):
            steps = arguments.get("steps") if isinstance(arguments, dict) else None
            return "lumo_tasks.py", [command] + [text_of(s) for s in (steps if isinstance(steps, list) else [])]
        if command in ("start", "done"):
            return "lumo_tasks.py", [command, arg_text(arguments, "step", "")]
        return "lumo_tasks.py", ["list"]
    if name == "screenshot":
        return "lumo_screenshot.py", []
    if name == "loop":
        action = arg_text(arguments, "action", "list")
        if action != "start":
            return "lumo_loop.py", [action]
        args = ["start", arg_text(arguments, "every", ""), arg_text(arguments, "prompt", "")]
        if truthy(arguments.get("times")):
            args += ["--times", arg_text(arguments, "times", "")]
        return "lumo_loop.py", args
    if name == "handoff":
        return "lumo_handoff.py", [arg_text(arguments, "chain", ""), arg_text(arguments, "status", ""),
                                   arg_text(arguments, "note", "")]
    return None


class Server:
    def __init__(self, tools_form):
        self.tools_form = tools_form
        self.lines = queue.Queue()
        self.closed = threading.Event()
        self.caller_gone = caller_gone_check()

    def read_input(self):
        """The reader thread: each line (or a Dropped for one over the limit), then the end."""
        source, first = sys.stdin.buffer, True
        while True:
            line = source.readline(LINE_LIMIT + 1)
            if not line:
                break
            if len(line) > LINE_LIMIT and not (len(line) == LINE_LIMIT + 1 and line.endswith(b"\n")):
                scan = TopLevelId()
                scan.feed(line)
                while line and not line.endswith(b"\n"):
                    line = source.readline(1 << 20)
                    scan.feed(line)
                self.lines.put(Dropped(scan.id))
                continue
            text = line.rstrip(b"\n").decode("utf-8", "replace")
            if first and text.startswith("\ufeff"):
                text = text[1:]
            first = False
            self.lines.put(text)
        self.closed.set()
        self.lines.put(StopIteration)

    def permit(self, arguments):
        if not env_text("LUMO_DIR"):
            return {"behavior": "deny", "message": "Lumo is not running (LUMO_DIR unset)."}
        given = arguments.get("input")
        request = {"type": "permission", "tool_name": arguments.get("tool_name"),
                   "input": given if truthy(given) else {}, "tool_use_id": arguments.get("tool_use_id"),
                   "session": session_name()}
        try:
            sent, answer = send(request)
        except OSError:
            return {"behavior": "deny", "message": "Lumo's request folder can't be written."}
        text, why = wait_for_answer(sent, answer, self.caller_gone, ended=self.closed.is_set)
        if text is not None:
            try:
                return json.loads(text)
            except ValueError:
                return None
        if why == "untaken":
            return {"behavior": "deny",
                    "message": "Lumo didn't take the permission request up — is it running with this project open?"}
        remove(sent)
        return {"behavior": "deny", "message": "The permission request was cancelled."}

    def run_script(self, script, args):
        program = os.path.join(os.path.dirname(os.path.abspath(__file__)), script)
        child = subprocess.Popen([sys.executable, program] + args, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # The client going ends a wait for the user, as it ends a permission's wait.
        stopper = threading.Thread(target=lambda: self.closed.wait() or (child.poll() is None and child.terminate()),
                                   daemon=True)
        stopper.start()
        stdout, stderr = child.communicate()
        text = stdout.decode("utf-8", "replace")
        if child.returncode != 0 and stderr:
            text += "\n" + stderr.decode("utf-8", "replace")
        text = text.strip()
        if text:
            return text
        return "ok" if child.returncode == 0 else "failed (%d)" % child.returncode

    def call(self, ident, params):
        name = params.get("name") if isinstance(params, dict) else None
        arguments = params.get("arguments") if isinstance(params, dict) else None
        arguments = arguments if truthy(arguments) and isinstance(arguments, dict) else {}
        if not self.tools_form:
            if name != "permit":
                return failure(ident, -32601, "unknown tool")
            text = compact(self.permit(arguments))
        else:
            call = script_call(name, arguments)
            if call is None:
                return failure(ident, -32601, "unknown tool")
            text = self.run_script(*call)
        return success(ident, {"content": [{"type": "text", "text": text}]})

    def answer(self, line):
        if isinstance(line, Dropped):
            # Answered by its id where it has one: the client waits for that answer, however long.
            ident = None
            try:
                ident = json.loads(line.ident) if line.ident is not None else None
            except ValueError:
                pass
            if isinstance(ident, bool) or not isinstance(ident, (int, float, str)):
                ident = None
            return failure(ident, -32600, "message over %d bytes dropped" % LINE_LIMIT)
        line = line.strip()
        if not line:
            return None
        try:
            message = json.loads(line)
        except ValueError:
            return None
        ident = message.get("id") if isinstance(message, dict) else None
        method = message.get("method") if isinstance(message, dict) else None
        method = method if isinstance(method, str) else ""
        params = message.get("params", {}) if isinstance(message, dict) else {}
        if method == "initialize":
            version = params["protocolVersion"] if isinstance(params, dict) and "protocolVersion" in params \
                else "2024-11-05"
            return success(ident, {"protocolVersion": version, "capabilities": {"tools": {}},
                                   "serverInfo": {"name": "lumo", "version": "1.0"}})
        if method == "ping":
            return success(ident, {})
        if method == "tools/list":
            return success(ident, {"tools": ACTION_TOOLS if self.tools_form else [PERMIT_TOOL]})
        if method == "tools/call":
            return self.call(ident, params)
        if ident is None:
            return None
        return failure(ident, -32601, "unknown method " + method)

    def serve(self):
        threading.Thread(target=self.read_input, daemon=True).start()
        while True:
            line = self.lines.get()
            if line is StopIteration:
                return
            reply = self.answer(line)
            if reply is not None:
                try:
                    out(compact(reply) + "\n")
                except (BrokenPipeError, OSError):
                    pass


def success(ident, result):
    return {"jsonrpc": "2.0", "id": ident, "result": result}


def failure(ident, code, message):
    return {"jsonrpc": "2.0", "id": ident, "error": {"code": code, "message": message}}


if __name__ == "__main__":
    stop_on_terminate()
    Server("--tools" in sys.argv[1:]).serve()
