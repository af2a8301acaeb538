#!/usr/bin/env python3
"""The C interface's byte encoding, driven through ctypes on tables of bytes.

Usage: encoding_test.py LIBRARY [unittest arguments]
"""
import ctypes
import os
import struct
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1)


class ForeignBuffer(ctypes.Structure):
    _fields_ = [("capacity", ctypes.c_uint64), ("len", ctypes.c_uint64), ("data", ctypes.POINTER(ctypes.c_uint8))]


class ForeignBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class ForeignCallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", ForeignBuffer)]


B, S, I32, U64, F64, P = ForeignBuffer, ctypes.POINTER(ForeignCallStatus), ctypes.c_int32, ctypes.c_uint64, ctypes.c_double, ctypes.c_void_p
lib = ctypes.CDLL(LIBRARY)


def declare(name, restype, *argtypes):
    fn = getattr(lib, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


contract_version = declare("ffi_kessa_bridge_contract_version", ctypes.c_uint32)
from_bytes = declare("ffi_kessa_bridge_foreignbuffer_from_bytes", B, ForeignBytes, S)
free_buffer = declare("ffi_kessa_bridge_foreignbuffer_free", None, B, S)
new = declare("kessa_bridge_fn_constructor_kessabridge_new", P, B, S)
clone = declare("kessa_bridge_fn_clone_kessabridge", P, P, S)
free_facade = declare("kessa_bridge_fn_free_kessabridge", None, P, S)


def method(name, restype, *argtypes):
    return declare("kessa_bridge_fn_method_kessabridge_" + name, restype, P, *argtypes, S)


create_workspace = method("create_workspace", B, B, B)
list_workspaces = method("list_workspaces", B)
focus_direction = method("focus_direction", None, B)
split_terminal = method("split_terminal", B, B)
sandbox_set_network = method("sandbox_set_network", None, B, ctypes.c_int8)
sandbox_allow_path = method("sandbox_allow_path", None, B, B, ctypes.c_int8)
sandbox_deny_path = method("sandbox_deny_path", None, B, B)
sandbox_set_enforcement = method("sandbox_set_enforcement", None, B, B)
list_notifications = method("list_notifications", B, B)
list_audit_events = method("list_audit_events", B, B)
detect_agent_for_pids = method("detect_agent_for_pids", B, B)
queue_cancel = method("queue_cancel", ctypes.c_int8, B)
queue_submit = method("queue_submit", B, B, B, I32)
queue_list = method("queue_list", B)
config_get = method("config_get", B, B)
config_font_size = method("config_font_size", F64)
restore_session = method("restore_session", B)


def new_buffer(data: bytes) -> ForeignBuffer:
    status = ForeignCallStatus()
    raw = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
    buf = from_bytes(ForeignBytes(len(data), ctypes.cast(raw, ctypes.POINTER(ctypes.c_uint8))), ctypes.byref(status))
    assert status.code == 0
    return buf


def take(buf: ForeignBuffer) -> bytes:
    """The bytes of a buffer the library returned, handing it back."""
    data = ctypes.string_at(buf.data, buf.len) if buf.data and buf.len else b""
    status = ForeignCallStatus()
    free_buffer(buf, ctypes.byref(status))
    assert status.code == 0
    return data


def text(s: str) -> ForeignBuffer:
    return new_buffer(s.encode())


def i32(n): return struct.pack(">i", n)
def s(v: str): return i32(len(v.encode())) + v.encode()


class Reader:
    def __init__(self, data: bytes):
        self.data, self.pos = data, 0

    def take(self, n):
        assert self.pos + n <= len(self.data), "read past the end"
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def i32(self): return struct.unpack(">i", self.take(4))[0]
    def u64(self): return struct.unpack(">Q", self.take(8))[0]
    def f64(self): return struct.unpack(">d", self.take(8))[0]
    def b(self): return {0: False, 1: True}[self.take(1)[0]]
    def s(self): return self.take(self.i32()).decode()
    def opt(self, read): return read() if self.b() else None
    def seq(self, read): return [read() for _ in range(self.i32())]

    def end(self):
        assert self.pos == len(self.data), f"{len(self.data) - self.pos} bytes left over"


def workspace_info(r: Reader):
    return dict(id=r.s(), title=r.s(), cwd=r.s(), tag=r.opt(r.s), pane_count=r.u64(), panel_count=r.u64(),
                unread_notifications=r.u64())


def queue_entry_info(r: Reader):
    return dict(id=r.s(), content=r.s(), workspace_id=r.opt(r.s), priority=r.i32(), status=r.i32(),
                created_at=r.s(), started_at=r.opt(r.s), completed_at=r.opt(r.s), error=r.opt(r.s),
                input_tokens=r.u64(), output_tokens=r.u64(), estimated_cost_usd=r.f64())


class Facade:
    """One facade object; every method call spends a clone, as the interface asks."""

    def __init__(self):
        status = ForeignCallStatus()
        self.ptr = new(new_buffer(b"\x00"), ctypes.byref(status))
        assert status.code == 0 and self.ptr

    def call(self, fn, *args):
        status = ForeignCallStatus()
        result = fn(clone(self.ptr, None), *args, ctypes.byref(status))
        error = take(status.error_buf) if status.code in (1, 2) else b""
        return result, status.code, error

    def close(self):
        status = ForeignCallStatus()
        free_facade(self.ptr, ctypes.byref(status))
        assert status.code == 0


class EncodingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        os.environ["HOME"] = cls.home.name
        os.environ.pop("XDG_CONFIG_HOME", None)
        os.environ.pop("XDG_CACHE_HOME", None)

    @classmethod
    def tearDownClass(cls):
        cls.home.cleanup()

    def setUp(self):
        self.facade = Facade()

    def tearDown(self):
        self.facade.close()

    def test_contract_version(self):
        self.assertEqual(contract_version(), 26)

    def test_create_workspace_lifts_a_workspace_info(self):
        result, code, _ = self.facade.call(create_workspace, text("w"), text("/tmp"))
        self.assertEqual(code, 0)
        r = Reader(take(result))
        info = workspace_info(r)
        r.end()
        self.assertRegex(info["id"], r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")
        self.assertEqual((info["title"], info["cwd"], info["tag"]), ("w", "/tmp", None))
        self.assertEqual((info["pane_count"], info["panel_count"], info["unread_notifications"]), (1, 1, 0))

        listed, code, _ = self.facade.call(list_workspaces)
        r = Reader(take(listed))
        self.assertEqual(r.seq(lambda: workspace_info(r)), [info])
        r.end()

    def test_empty_text_argument(self):
        result, code, _ = self.facade.call(create_workspace, text(""), text(""))
        self.assertEqual(code, 0)
        r = Reader(take(result))
        info = workspace_info(r)
        self.assertEqual((info["title"], info["cwd"]), ("", ""))

    def test_a_nul_inside_a_path_text_is_invalid_operation(self):
        result, code, _ = self.facade.call(create_workspace, text("w"), text("/tmp"))
        workspace_id = Reader(take(result)).s()
        control = "Invalid operation: Sandbox path contains control characters"
        cases = [
            ("workspace folder", create_workspace, lambda: [text("w"), new_buffer(b"/tmp\x00/etc")],
             "Invalid operation: Workspace folder contains a NUL character"),
            ("allowed path", sandbox_allow_path, lambda: [text(workspace_id), new_buffer(b"/a\x00b"), 1], control),
            ("denied path", sandbox_deny_path, lambda: [text(workspace_id), new_buffer(b"/a\x00b")], control),
        ]
        for name, fn, args, message in cases:
            with self.subTest(name):
                _, code, error = self.facade.call(fn, *args())
                self.assertEqual(code, 1)
                self.assertEqual(error, i32(4) + s(message))
        listed, _, _ = self.facade.call(list_workspaces)
        r = Reader(take(listed))
        self.assertEqual([w["id"] for w in r.seq(lambda: workspace_info(r))], [workspace_id])

    def test_focus_direction_up_is_bridge_error_4(self):
        self.facade.call(create_workspace, text("w"), text("/tmp"))
        _, code, error = self.facade.call(focus_direction, text("up"))
        self.assertEqual(code, 1)
        r = Reader(error)
        self.assertEqual(r.i32(), 4)
        self.assertEqual(r.s(), "Invalid operation: Unknown direction: up. Use 'next' or 'prev'")
        r.end()

    def test_bridge_error_without_detail(self):
        _, code, error = self.facade.call(split_terminal, new_buffer(i32(1)))
        self.assertEqual(code, 1)
        self.assertEqual(error, i32(1) + s("Workspace not found"))

    def test_conversion_failures(self):
        fail = "Failed to convert arg '{}': {}"
        cases = [
            ("orientation 3", split_terminal, [new_buffer(i32(3))],
             fail.format("orientation", "Invalid SplitOrientation enum value: 3")),
            ("orientation 0", split_terminal, [new_buffer(i32(0))],
             fail.format("orientation", "Invalid SplitOrientation enum value: 0")),
            ("junk after an enum", split_terminal, [new_buffer(i32(2) + b"\x00")],
             fail.format("orientation", "junk data left in buffer after lifting (count: 1)")),
            ("bad boolean byte", sandbox_set_network, [text("x"), 2],
             fail.format("allow", "unexpected byte for Boolean")),
            ("enforcement level 4", sandbox_set_enforcement, [text("x"), new_buffer(i32(4))],
             fail.format("level", "Invalid BridgeEnforcementLevel enum value: 4")),
            ("empty optional", list_notifications, [new_buffer(b"")],
             fail.format("workspace_id", "not enough bytes remaining in buffer (0 < 1)")),
            ("optional tag 2", list_notifications, [new_buffer(b"\x02" + s("ab"))],
             fail.format("workspace_id", "unexpected tag byte for Option")),
            ("severity 5", list_audit_events, [new_buffer(b"\x01" + i32(5))],
             fail.format("min_severity", "Invalid BridgeAuditSeverity enum value: 5")),
            ("sequence shorter than its count", detect_agent_for_pids, [new_buffer(i32(2) + i32(7))],
             fail.format("pids", "not enough bytes remaining in buffer (0 < 4)")),
            ("negative sequence count", detect_agent_for_pids, [new_buffer(i32(-1))],
             fail.format("pids", "out of range integral type conversion attempted")),
            ("negative text length", list_notifications, [new_buffer(b"\x01" + i32(-2))],
             fail.format("workspace_id", "out of range integral type conversion attempted")),
            ("optional workspace of queue_submit", queue_submit, [text("task"), new_buffer(b"\x01"), 0],
             fail.format("workspace_id", "not enough bytes remaining in buffer (0 < 4)")),
        ]
        for name, fn, args, message in cases:
            with self.subTest(name):
                result, code, error = self.facade.call(fn, *args)
                self.assertEqual(code, 2)
                self.assertEqual(error.decode(), message)
                if isinstance(result, ForeignBuffer):
                    self.assertEqual((result.capacity, result.len, bool(result.data)), (0, 0, False))
                elif result is not None:
                    self.assertEqual(result, 0)

    def test_invalid_utf8_in_an_optional_text(self):
        _, code, error = self.facade.call(list_notifications, new_buffer(b"\x01" + i32(2) + b"\xff\xfe"))
        self.assertEqual(code, 2)
        self.assertTrue(error.decode().startswith("Failed to convert arg 'workspace_id': "), error)

    def test_constructor_with_a_text_running_past_the_end(self):
        status = ForeignCallStatus()
        ptr = new(new_buffer(b"\x01" + i32(10) + b"ab"), ctypes.byref(status))
        self.assertIsNone(ptr)
        self.assertEqual(status.code, 2)
        self.assertEqual(take(status.error_buf).decode(),
                         "Failed to convert arg 'config_path': not enough bytes remaining in buffer (2 < 10)")

    def test_constructor_with_an_unreadable_config_is_config_error(self):
        status = ForeignCallStatus()
        ptr = new(new_buffer(b"\x01" + s("/nonexistent/kessa/config")), ctypes.byref(status))
        self.assertIsNone(ptr)
        self.assertEqual(status.code, 1)
        r = Reader(take(status.error_buf))
        self.assertEqual(r.i32(), 5)
        self.assertTrue(r.s().startswith("Config error: "))

    def test_results_of_each_kind(self):
        count, code, _ = self.facade.call(queue_cancel, text("00000000-0000-4000-8000-000000000000"))
        self.assertEqual((count, code), (0, 0))
        size, code, _ = self.facade.call(config_font_size)
        self.assertEqual(code, 0)
        self.assertGreater(size, 0)
        value, code, _ = self.facade.call(config_get, text("no-such-key"))
        self.assertEqual(take(value), b"\x00")
        agent, code, _ = self.facade.call(detect_agent_for_pids, new_buffer(i32(0)))
        self.assertEqual(take(agent), b"idle")
        session, code, _ = self.facade.call(restore_session)
        self.assertEqual(len(take(session)), 9)

    def test_queue_entry_is_twelve_fields(self):
        entry_id, code, _ = self.facade.call(queue_submit, text("task"), new_buffer(b"\x00"), 3)
        self.assertEqual(code, 0)
        entry_id = take(entry_id).decode()
        listed, _, _ = self.facade.call(queue_list)
        r = Reader(take(listed))
        entries = r.seq(lambda: queue_entry_info(r))
        r.end()
        self.assertEqual(len(entries), 1)
        self.assertEqual((entries[0]["id"], entries[0]["content"], entries[0]["priority"], entries[0]["status"]),
                         (entry_id, "task", 3, 1))
        self.assertIsNone(entries[0]["workspace_id"])

    def test_free_of_an_empty_buffer(self):
        buf = new_buffer(b"")
        self.assertEqual((buf.capacity, buf.len), (0, 0))
        self.assertTrue(bool(buf.data), "an empty buffer points at a placeholder")
        status = ForeignCallStatus()
        free_buffer(buf, ctypes.byref(status))
        self.assertEqual(status.code, 0)

    def test_broken_buffers_and_bytes(self):
        data = (ctypes.c_uint8 * 4)()
        cases = [
            ("null data with a capacity", lambda st: free_buffer(ForeignBuffer(4, 0, None), st),
             "null ForeignBuffer had non-zero capacity"),
            ("null data with a length", lambda st: free_buffer(ForeignBuffer(0, 4, None), st),
             "null ForeignBuffer had non-zero length"),
            ("length past the capacity", lambda st: free_buffer(ForeignBuffer(2, 4, data), st),
             "ForeignBuffer length exceeds capacity"),
            ("null bytes with a length", lambda st: from_bytes(ForeignBytes(3, None), st),
             "null ForeignBytes had non-zero length"),
            ("negative length", lambda st: from_bytes(ForeignBytes(-1, data), st),
             "bytes length negative or overflowed"),
        ]
        for name, call, message in cases:
            with self.subTest(name):
                status = ForeignCallStatus()
                call(ctypes.byref(status))
                self.assertEqual(status.code, 2)
                self.assertTrue(take(status.error_buf).decode().startswith(message))

    def test_null_status_pointer_is_tolerated(self):
        result = split_terminal(clone(self.facade.ptr, None), new_buffer(i32(9)), None)
        self.assertEqual(result.len, 0)

    def test_free_of_a_null_facade(self):
        status = ForeignCallStatus()
        free_facade(None, ctypes.byref(status))
        self.assertEqual(status.code, 2)
        self.assertEqual(take(status.error_buf), b"assertion failed: !ptr.is_null()")


if __name__ == "__main__":
    unittest.main()
