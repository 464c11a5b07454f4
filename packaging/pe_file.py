"""Reads the parts of a Windows PE32+ file (64-bit executable or DLL) that
the tests check: headers, data directories, imports, time stamps, the COFF
symbol table and resources (the manifest).

  Pe(path).imports(), .time_stamps(), .manifest(), ...
"""
import struct

EXPORT, IMPORT, RESOURCE, BASERELOC, DEBUG, DELAY_IMPORT = 0, 1, 2, 5, 6, 13
RT_MANIFEST = 24


class Pe:
    """The parts of a PE32+ file the tests read."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe = struct.unpack_from("<I", d, 0x3C)[0]
        if d[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = pe + 4
        (_, sections, self.time_stamp, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", d, coff)
        opt = coff + 20
        if struct.unpack_from("<H", d, opt)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.dll_characteristics = struct.unpack_from("<H", d, opt + 70)[0]
        count = struct.unpack_from("<I", d, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", d, opt + 112 + 8 * i) for i in range(count)]
        self.sections = []
        for i in range(sections):
            at = opt + optional_size + 40 * i
            virtual_size, rva, raw_size, raw = struct.unpack_from("<IIII", d, at + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw))

    def directory(self, index):
        """(rva, size) of a data directory; (0, 0) when absent."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """The names of the DLLs imported at load time and delay-loaded."""
        names = []
        for index, entry_size, name_field in ((IMPORT, 20, 12), (DELAY_IMPORT, 32, 4)):
            rva, size = self.directory(index)
            if not size:
                continue
            at = self.offset(rva)
            while True:
                entry = self.data[at:at + entry_size]
                if not any(entry):
                    break
                names.append(self.text(struct.unpack_from("<I", entry, name_field)[0]))
                at += entry_size
        return names

    def time_stamps(self):
        """Every time stamp the headers hold, by where it is."""
        stamps = {"file header": self.time_stamp}
        rva, size = self.directory(EXPORT)
        if size:
            stamps["export directory"] = struct.unpack_from("<I", self.data, self.offset(rva) + 4)[0]
        rva, size = self.directory(RESOURCE)
        if size:
            stamps["resource directory"] = struct.unpack_from("<I", self.data,
                                                              self.offset(rva) + 4)[0]
        rva, size = self.directory(DEBUG)
        for i in range(size // 28):
            stamps[f"debug entry {i}"] = struct.unpack_from("<I", self.data,
                                                            self.offset(rva) + 28 * i + 4)[0]
        return stamps

    def symbol_names(self):
        """The raw COFF symbol table with its string table; empty when stripped."""
        if not self.symbol_table:
            return b""
        return self.data[self.symbol_table:]

    def resources(self):
        """{(type, name, language): bytes}; types and names are numbers, or
        strings for named ones."""
        rva, size = self.directory(RESOURCE)
        if not rva or not size:
            return {}
        root = self.offset(rva)
        d = self.data

        def name_of(value):
            if value & 0x80000000:
                at = root + (value & 0x7FFFFFFF)
                length = struct.unpack_from("<H", d, at)[0]
                return d[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return value

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", d, directory + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", d, directory + 16 + 8 * i)
                yield name_of(name), target

        found = {}
        for kind, kind_target in entries(root):
            for name, name_target in entries(root + (kind_target & 0x7FFFFFFF)):
                for language, leaf in entries(root + (name_target & 0x7FFFFFFF)):
                    data_rva, data_size = struct.unpack_from("<II", d, root + leaf)
                    at = self.offset(data_rva)
                    found[(kind, name, language)] = d[at:at + data_size]
        return found

    def manifest(self):
        """The text of the program's manifest, or None."""
        for (kind, _, _), value in sorted(self.resources().items(), key=str):
            if kind == RT_MANIFEST:
                return value.decode("utf-8", errors="replace")
        return None
