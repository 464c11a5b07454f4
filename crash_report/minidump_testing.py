"""A minimal reader of the minidump (MDMP) format, written for the crash
reporter's test apart from any other reader: the header, the stream
directory, and the streams the test looks at. Raises ValueError for a file
it cannot read."""
import struct

THREAD_LIST = 3
MODULE_LIST = 4
MEMORY_LIST = 5
EXCEPTION = 6
MEMORY64_LIST = 9
COMMENT_A = 10

# Offset of Rip in the x64 CONTEXT record.
CONTEXT_RIP = 0xF8


class Minidump:
    def __init__(self, data):
        self.data = data
        signature, _version, count, directory = self._unpack("<4sIII", 0)
        if signature != b"MDMP":
            raise ValueError(f"signature {signature!r}, not MDMP")
        self.streams = {}  # type -> [(rva, size)]
        for i in range(count):
            kind, size, rva = self._unpack("<III", directory + 12 * i)
            if rva + size > len(data):
                raise ValueError(f"stream {kind} runs past the end of the file")
            self.streams.setdefault(kind, []).append((rva, size))

    def _unpack(self, layout, offset):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise ValueError(f"read of {layout} at {offset:#x} past the end of the file")
        return struct.unpack_from(layout, self.data, offset)

    def stream(self, kind):
        """(rva, size) of the one stream of that type, or None."""
        found = self.streams.get(kind, [])
        if len(found) > 1:
            raise ValueError(f"{len(found)} streams of type {kind}")
        return found[0] if found else None

    def exception(self):
        """The exception stream as a dict, or None."""
        where = self.stream(EXCEPTION)
        if where is None:
            return None
        rva = where[0]
        thread_id, _, code, flags, _record, address, parameters, _ = self._unpack("<IIIIQQII", rva)
        context_size, context_rva = self._unpack("<II", rva + 8 + 32 + 15 * 8)
        (rip,) = self._unpack("<Q", context_rva + CONTEXT_RIP)
        return {"thread_id": thread_id, "code": code, "flags": flags, "address": address,
                "parameters": parameters, "context_size": context_size, "rip": rip}

    def threads(self):
        """[{id, stack_start, stack}] where stack is the thread's stack bytes."""
        where = self.stream(THREAD_LIST)
        if where is None:
            return []
        (count,) = self._unpack("<I", where[0])
        threads = []
        for i in range(count):
            (thread_id, _suspend, _class, _priority, _teb, start, size,
             rva, _context_size, _context_rva) = self._unpack("<IIIIQQIIII", where[0] + 4 + 48 * i)
            threads.append({"id": thread_id, "stack_start": start,
                            "stack": self.data[rva:rva + size]})
        return threads

    def modules(self):
        """[{base, size, name}], name the full path the dump records."""
        where = self.stream(MODULE_LIST)
        if where is None:
            return []
        (count,) = self._unpack("<I", where[0])
        modules = []
        for i in range(count):
            base, size, _checksum, _stamp, name_rva = self._unpack("<QIIII", where[0] + 4 + 108 * i)
            (length,) = self._unpack("<I", name_rva)
            name = self.data[name_rva + 4:name_rva + 4 + length].decode("utf-16-le")
            modules.append({"base": base, "size": size, "name": name})
        return modules

    def module_at(self, address):
        for module in self.modules():
            if module["base"] <= address < module["base"] + module["size"]:
                return module
        return None

    def memory_ranges(self):
        """[(start, size)] of the memory list."""
        where = self.stream(MEMORY_LIST)
        if where is None:
            return []
        (count,) = self._unpack("<I", where[0])
        ranges = []
        for i in range(count):
            start, size, _rva = self._unpack("<QII", where[0] + 4 + 16 * i)
            ranges.append((start, size))
        return ranges

    def comment(self):
        where = self.stream(COMMENT_A)
        if where is None:
            return None
        return self.data[where[0]:where[0] + where[1]].decode("utf-8", "replace")
