"""Reads the resources of a Windows PE file (32 or 64 bit), for tests that
check what a built program declares (its manifest).

  resources(path)  -> {(type, name, language): bytes}
Types and names are numbers, or strings for named ones; RT_MANIFEST is 24.
"""
import struct

RT_MANIFEST = 24
_RESOURCE_DIRECTORY = 2


def resources(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"MZ":
        raise ValueError(f"{path} is not a PE file")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError(f"{path} has no PE header")
    sections_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", data, directories + 8 * _RESOURCE_DIRECTORY)
    sections = []
    for i in range(sections_count):
        entry = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_pointer = \
            struct.unpack_from("<IIII", data, entry + 8)
        sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))

    def offset(address):
        for start, length, raw in sections:
            if start <= address < start + length:
                return raw + address - start
        raise ValueError(f"{path}: address {address:#x} is in no section")

    if not rva or not size:
        return {}
    root = offset(rva)

    def name_of(value):
        if value & 0x80000000:
            at = root + (value & 0x7FFFFFFF)
            length = struct.unpack_from("<H", data, at)[0]
            return data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return value

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * i)
            yield name_of(name), target

    found = {}
    for kind, kind_target in entries(root):
        for name, name_target in entries(root + (kind_target & 0x7FFFFFFF)):
            for language, leaf in entries(root + (name_target & 0x7FFFFFFF)):
                data_rva, data_size = struct.unpack_from("<II", data, root + leaf)
                at = offset(data_rva)
                found[(kind, name, language)] = data[at:at + data_size]
    return found


def manifest(path):
    """The text of the program's manifest, or None."""
    for (kind, _, _), value in sorted(resources(path).items(), key=str):
        if kind == RT_MANIFEST:
            return value.decode("utf-8", errors="replace")
    return None
